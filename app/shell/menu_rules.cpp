#include "shell/menu_rules.h"

#include "timeline/locators.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm::shell {

namespace {

std::optional<ShortcutSpec> shortcut(const char* text) { return ShortcutSpec::parse(QString::fromLatin1(text)); }

QmMenuItem item(const QString& label, std::function<void()> action, std::optional<ShortcutSpec> keys = std::nullopt, bool enabled = true) {
    QmMenuItem i;
    i.label = label;
    i.action = std::move(action);
    i.shortcut = std::move(keys);
    i.enabled = enabled;
    return i;
}

QString menuLabel(const QString& base, const std::optional<QString>& label) {
    if (!label || label->isEmpty()) return base;
    if (label->size() <= 30) return base + ' ' + *label;
    QString cut = label->left(29);
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    return base + ' ' + cut + QChar(0x2026);
}

// Calls fn when set; the menu items always carry an action so they stay chooseable.
std::function<void()> call(const MenuCallbacks::Fn& fn) {
    return [fn] {
        if (fn) fn();
    };
}

QList<QmMenuItem> locatorItems(timeline::LocatorController* controller, const MenuCallbacks::Fn& onLocatorsDialog) {
    QList<QmMenuItem> items;
    for (int n = 1; n <= 9; ++n) items << item(QStringLiteral("Go to Locator %1").arg(n), [controller, n] { controller->goTo(n); });
    items << QmMenuItem::separatorItem();
    for (int n = 1; n <= 9; ++n)
        items << item(QStringLiteral("Set Locator %1 at Playhead").arg(n), [controller, n] { controller->setHere(n); });
    items << QmMenuItem::separatorItem();
    items << item("Next Marker", [controller] { controller->nextMarker(); });
    items << item("Previous Marker", [controller] { controller->prevMarker(); });
    items << item("Add Marker at Playhead", [controller] { controller->addMarkerHere(); });
    items << item("Locators and Markers...", call(onLocatorsDialog));
    return items;
}

}  // namespace

bool saveProjectEnabled(const MenuState& state) { return state.projectName && !state.projectName->isEmpty() && state.dirty; }
QString undoMenuLabel(const std::optional<QString>& label) { return menuLabel("Undo", label); }
QString redoMenuLabel(const std::optional<QString>& label) { return menuLabel("Redo", label); }

QList<QmMenuGroup> buildMenuGroups(const MenuState& state, const MenuCallbacks& cb) {
    const auto dialog = [cb](ProjectDialogMode mode) {
        return [cb, mode] {
            if (cb.onProjectDialog) cb.onProjectDialog(mode);
        };
    };
    const std::optional<QString> name = state.projectName;
    const auto save = [cb, name] {
        if (name && !name->isEmpty()) {
            if (cb.onSaveProject) cb.onSaveProject(*name);
        } else if (cb.onProjectDialog) {
            cb.onProjectDialog(ProjectDialogMode::saveAs);
        }
    };

    QmMenuGroup file{"File",
                     {item("New Project", dialog(ProjectDialogMode::open)), item("Open Project...", dialog(ProjectDialogMode::open)),
                      item("Save Project", save, std::nullopt, saveProjectEnabled(state)),
                      item("Save Project As...", dialog(ProjectDialogMode::saveAs)), item("Rename Project...", dialog(ProjectDialogMode::rename)),
                      item("Templates and Presets...", call(cb.onTemplates)), item("Export Audio...", call(cb.onExportAudio)),
                      item("Ambient Generator...", call(cb.onAmbientGenerator)), QmMenuItem::separatorItem(),
                      item("Settings", call(cb.onSettings)), item("Audio & MIDI Settings...", call(cb.onAudioMidiSettings)),
                      item("Latency and CPU...", call(cb.onLatency)), item("Audio Engine Settings...", call(cb.onAudioEngineSettings)),
                      item("Scan for plugins", call(cb.onScanPlugins)), item("Open Engine Logs Folder", call(cb.onOpenEngineLogs))}};

    QmMenuGroup edit{"Edit",
                     {item(undoMenuLabel(state.undoLabel), call(cb.onUndo), shortcut("Mod+Z"), state.canUndo),
                      item(redoMenuLabel(state.redoLabel), call(cb.onRedo), shortcut("Mod+Y"), state.canRedo),
                      item("Undo History...", call(cb.onUndoHistory)), item("Command Search...", call(cb.onCommandSearch), shortcut("Mod+K")),
                      item("Keyboard Shortcuts...", call(cb.onKeyboardShortcuts)), QmMenuItem::separatorItem(),
                      item("Find Spoken Words...", call(cb.onFindSpoken), shortcut("Mod+F")), item("Fill Gaps", call(cb.onFillGaps))}};

    QmMenuGroup multitrack{"Multitrack",
                           {item("Add Track", call(cb.onAddTrack)), item("Add MIDI Track", call(cb.onAddMidiTrack)),
                            item("Bounce MIDI in Place", call(cb.onBounceMidi)), item("Export MIDI Track...", call(cb.onExportMidiTrack)),
                            item("Export All MIDI Tracks to One File...", call(cb.onExportAllMidi)),
                            item("Export Each MIDI Track to Its Own File...", call(cb.onExportEachMidi))}};
    if (cb.onAddAmbientTrack) multitrack.items << item("Add Ambient Track", call(cb.onAddAmbientTrack));
    multitrack.items << item("Add Bus", call(cb.onAddBus)) << item("Import Audio...", call(cb.onImportAudio));

    QList<QmMenuGroup> groups{file, edit, multitrack};
    if (cb.locators) groups << QmMenuGroup{"Locators", locatorItems(cb.locators, cb.onLocatorsDialog)};
    return groups;
}

// ---- command search ----------------------------------------------------------------------------

const std::vector<CommandEntry>& referenceCommands() {
    static const std::vector<CommandEntry> entries = {
        {"Play / stop", "Transport", "Space", {}},
        {"Play from the start", "Transport", "Shift+Space", {}},
        {"Select tool", "Timeline", "V", {}},
        {"Trim tool", "Timeline", "T", {}},
        {"Razor (cut) tool", "Timeline", "R", {}},
        {"Slip tool", "Timeline", "Y", {}},
        {"Loop the selection", "Timeline", "L", {}},
        {"Delete the selected clip", "Timeline", "Delete", {}},
        {"Open the editor of the selected clip (waveform or piano roll)", "Timeline", "Enter", {}},
        {"Open the waveform editor of the selected audio clip", "Timeline", "Mod+E", {}},
        {"Split the selected MIDI clips at the playhead", "MIDI lanes", "S", {}},
        {"Loop the selected MIDI clips on or off", "MIDI lanes", "L", {}},
        {"Duplicate the selected MIDI clips (Shift: linked)", "MIDI lanes", "Mod+D", {}},
        {"Add a marker at the cursor (audio editor)", "Audio editor", "M", {}},
        {"Play or stop the selection (audio editor)", "Audio editor", "Space", {}},
        {"Close the editor", "Piano roll", "Esc", {}},
    };
    return entries;
}

bool isTimelineKeyAction(const QString& id) {
    const auto& actions = keymap::timelineKeyActions();
    return std::any_of(actions.begin(), actions.end(), [&](const auto& a) { return a.id == id; });
}

QString locatorShortcut(const QString& category, const QString& label, const keymap::Keymap& keymap) {
    if (category != "Locators") return {};
    QString text = label.toLower();
    text.replace(" at playhead", " at the playhead");
    text.replace("next marker", "go to the next marker");
    text.replace("previous marker", "go to the previous marker");
    for (const auto& action : timeline::locatorKeyActions()) {
        if (QString::fromStdString(action.label).toLower() == text)
            return keymap.current(QString::fromStdString(action.id), QString::fromStdString(action.defaultShortcut));
    }
    return {};
}

std::vector<CommandEntry> commandEntriesFor(const QList<QmMenuGroup>& groups, const keymap::Keymap& keymap) {
    std::vector<CommandEntry> out;
    for (const auto& group : groups) {
        for (const auto& i : group.items) {
            if (i.separator || !i.enabled || !i.action) continue;
            const QString keys = i.shortcut ? i.shortcut->label() : locatorShortcut(group.label, i.label, keymap);
            out.push_back({i.label, group.label, keys, i.action});
        }
    }
    for (const auto& ref : referenceCommands()) {
        CommandEntry entry = ref;
        const QString id = ref.category + '/' + ref.label;
        if (isTimelineKeyAction(id)) entry.shortcut = keymap.current(id, ref.shortcut);
        out.push_back(std::move(entry));
    }
    return out;
}

QStringList queryPieces(const QString& query) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return query.toLower().split(space, Qt::SkipEmptyParts);
}

bool matchesAllPieces(const QString& lowerText, const QStringList& pieces) {
    return std::all_of(pieces.begin(), pieces.end(), [&](const QString& p) { return lowerText.contains(p); });
}

std::vector<CommandEntry> filterCommands(const std::vector<CommandEntry>& entries, const QString& query) {
    const QStringList pieces = queryPieces(query);
    if (pieces.isEmpty()) return entries;
    std::vector<CommandEntry> out;
    QString text;
    for (const auto& e : entries) {
        text.clear();
        text.append(e.label).append(u' ').append(e.category).append(u' ').append(e.shortcut);
        if (matchesAllPieces(text.toLower(), pieces)) out.push_back(e);
    }
    return out;
}

// ---- keyboard shortcuts ------------------------------------------------------------------------

std::vector<ShortcutRow> shortcutRows(const QList<QmMenuGroup>& groups) {
    std::vector<ShortcutRow> rows;
    for (const auto& group : groups) {
        if (group.label == "Locators") continue;
        for (const auto& i : group.items) {
            if (i.separator) continue;
            QString label = i.label;
            if (label.startsWith("Undo ")) label = "Undo";
            if (label.startsWith("Redo ")) label = "Redo";
            const QString defaults = i.shortcut ? keymap::Keymap::specTextFor(i.shortcut->key, i.shortcut->alt, i.shortcut->ctrl,
                                                                               i.shortcut->meta, i.shortcut->shift)
                                                : QString();
            rows.push_back({keymap::Keymap::commandId(group.label, i.label), group.label, label, defaults, false});
        }
    }
    for (const auto& a : keymap::timelineKeyActions()) rows.push_back({a.id, "Timeline", a.label, a.defaultKey, false});
    for (const auto& a : timeline::locatorKeyActions())
        rows.push_back({QString::fromStdString(a.id), "Locators", QString::fromStdString(a.label), QString::fromStdString(a.defaultShortcut), false});
    rows.push_back({"Clips/Copy clip", "Clips", "Copy the selected audio clip", "Mod+C", false});
    rows.push_back({"Clips/Cut clip", "Clips", "Cut the selected audio clip", "Mod+X", false});
    rows.push_back({"Clips/Paste clip", "Clips", "Paste the audio clip at the playhead", "Mod+V", false});
    rows.push_back({"Clips/Duplicate clip", "Clips", "Duplicate the selected audio clip", "Mod+D", false});

    const size_t editable = rows.size();
    for (const auto& ref : referenceCommands()) {
        const QString lower = ref.label.toLower();
        const bool taken = std::any_of(rows.begin(), rows.begin() + editable, [&](const ShortcutRow& r) { return r.label.toLower() == lower; });
        if (taken || isTimelineKeyAction(ref.category + '/' + ref.label)) continue;
        rows.push_back({"ref/" + ref.category + '/' + ref.label, ref.category, ref.label, ref.shortcut, true});
    }
    return rows;
}

std::map<QString, QString> shortcutDefaults(const std::vector<ShortcutRow>& rows) {
    std::map<QString, QString> out;
    for (const auto& r : rows) {
        if (!r.readOnly && !r.defaultShortcut.isEmpty()) out[r.id] = r.defaultShortcut;
    }
    return out;
}

QString shownShortcut(const ShortcutRow& row, const keymap::Keymap& keymap) {
    const QString text = keymap.current(row.id, row.defaultShortcut);
    if (text.isEmpty()) return {};
    const auto spec = keymap::Keymap::parse(text);
    return spec ? spec->label() : text;
}

// ---- view mode and insert position -------------------------------------------------------------

const std::vector<ViewMode>& allViewModes() {
    static const std::vector<ViewMode> modes = {ViewMode::editing, ViewMode::performance, ViewMode::foley, ViewMode::script, ViewMode::voice};
    return modes;
}

const char* viewModeName(ViewMode mode) {
    switch (mode) {
        case ViewMode::editing: return "editing";
        case ViewMode::performance: return "performance";
        case ViewMode::foley: return "foley";
        case ViewMode::script: return "script";
        case ViewMode::voice: return "voice";
    }
    return "editing";
}

QString viewModeLabel(ViewMode mode) {
    const QString name = QString::fromLatin1(viewModeName(mode));
    return name.left(1).toUpper() + name.mid(1);
}

ViewMode parseViewMode(const std::optional<std::string>& text) {
    if (!text) return ViewMode::editing;
    for (ViewMode m : allViewModes()) {
        if (*text == viewModeName(m)) return m;
    }
    return ViewMode::editing;
}

std::int64_t computeInsertPositionAfterSelected(const std::vector<protocol::BusInfoDto>& buses, std::int64_t selected,
                                                const std::vector<protocol::TrackInfoDto>& tracks) {
    struct Row {
        bool bus;
        std::uint32_t id;
        std::uint32_t order;
        bool hidden;
    };
    std::vector<Row> rows;
    for (const auto& t : tracks) rows.push_back({false, t.id, t.order, t.order >= 1000000u || !t.supportsMicArm});
    for (size_t i = 0; i < buses.size(); ++i) rows.push_back({true, buses[i].id, buses[i].order, i == 0});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.order < b.order; });
    std::vector<Row> visible;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(visible), [](const Row& r) { return !r.hidden; });

    std::optional<Row> chosen;
    if (selected >= 32 && selected - 32 < std::int64_t(buses.size())) chosen = Row{true, buses[size_t(selected - 32)].id, 0, false};
    else if (selected >= 0 && selected < 32 && selected < std::int64_t(tracks.size())) chosen = Row{false, tracks[size_t(selected)].id, 0, false};
    if (chosen) {
        for (size_t i = 0; i < visible.size(); ++i) {
            if (visible[i].bus == chosen->bus && visible[i].id == chosen->id) return std::int64_t(i) + 1;
        }
    }
    return std::int64_t(visible.size());
}

// ---- editor workspace --------------------------------------------------------------------------

double MixerBounds::initial(std::optional<double> stored) { return std::clamp(stored.value_or(kDefault), kMin, kMax); }
double MixerBounds::maxFor(double availableHeight) { return std::clamp(availableHeight - kReserved, kMin, kMax); }
double MixerBounds::shown(double mixerHeight, double availableHeight) { return std::clamp(mixerHeight, kMin, maxFor(availableHeight)); }

}  // namespace qm::shell
