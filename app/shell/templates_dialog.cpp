#include "shell/templates_dialog.h"

#include "platform/log.h"
#include "shell/menu_dialogs.h"
#include "state/app_providers.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/theme/qm_fonts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qm::shell {

namespace fs = std::filesystem;

namespace {

QString quoted(const QString& name) { return '"' + name + '"'; }

QmButton* button(const QString& label, const QString& name, std::function<void()> onPressed) {
    auto* b = new QmButton({label, std::move(onPressed)});
    b->setObjectName(name);
    return b;
}

// One entry of a list: its name and description, a delete button for the user's own entries
// (none for built-in ones) and "Use".
QWidget* entryRow(const QString& key, const QString& id, const QString& name, const QString& description, std::function<void()> onDelete,
                  std::function<void()> onUse) {
    auto* row = new QWidget;
    row->setObjectName(key + "-" + id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new DenseRow(name, description, {}, {}), 1);
    if (onDelete) h->addWidget(button(QStringLiteral("Delete"), key + "-delete-" + id, std::move(onDelete)));
    h->addWidget(button(QStringLiteral("Use"), key + "-use-" + id, std::move(onUse)));
    return row;
}

}  // namespace

// ---- the in-memory arrangement -----------------------------------------------------------------

void MemoryArrangement::step(const std::string& label, midi::MidiProjectPtr next) {
    auto before = project_;
    project_ = next;
    history_->push(std::make_shared<history::FnCommand>(
        "midi", label,
        [this, before] {
            project_ = before;
            if (changed) changed();
        },
        [this, next] {
            project_ = next;
            if (changed) changed();
        }));
    if (changed) changed();
}

void MemoryArrangement::merge(const midi::MidiProjectPtr& incoming, const std::string& label) {
    if (project_->tracks.empty() && project_->clips.empty()) return step(label, incoming);
    step(label, project_->copyWith([&](midi::MidiProject& p) {
        for (const auto& t : incoming->tracks) p.tracks.push_back(t->copyWith([&](midi::MidiTrack& n) { n.id = p.nextId++; }));
        for (const auto& pad : incoming->pads)
            if (!p.padFor(pad.note)) p.pads.push_back(pad);
    }));
}

void MemoryArrangement::useBuiltIn(std::int64_t track, int preset, bool ambient, bool drums) {
    synthPreset_ = std::clamp(ambient ? 1 : preset, 0, 4);
    step("Set instrument", project_->copyWith([&](midi::MidiProject& p) {
        for (auto& t : p.tracks)
            if (t->id == track)
                t = t->copyWith([&](midi::MidiTrack& n) {
                    n.slotKind = midi::MidiSlotKind::builtIn;
                    n.slotId = ambient ? "ambient" : drums ? "drums" : "synth";
                });
    }));
}

void MemoryArrangement::setDrumPad(const midi::DrumPad& pad) {
    step("Set drum sample", project_->copyWith([&](midi::MidiProject& p) {
        std::erase_if(p.pads, [&](const midi::DrumPad& d) { return d.note == pad.note; });
        p.pads.push_back(pad);
        std::sort(p.pads.begin(), p.pads.end(), [](const auto& a, const auto& b) { return a.note < b.note; });
    }));
}

const state::Provider<std::shared_ptr<MidiArrangement>> midiArrangementProvider{
    "midiArrangementProvider",
    [](state::Ref& ref) -> std::shared_ptr<MidiArrangement> { return std::make_shared<MemoryArrangement>(ref.read(state::historyManagerProvider)); }};

// ---- the dialog --------------------------------------------------------------------------------

TemplatesDialog::TemplatesDialog(MidiArrangement& arrangement, fs::path dataFolder, QWidget* parent)
    : QWidget(parent), arrangement_(arrangement), dataFolder_(std::move(dataFolder)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("templates-tabs");
    auto* templatesTab = new QWidget;
    templates_ = new QVBoxLayout(templatesTab);
    auto* presetsTab = new QWidget;
    auto* presetsColumn = new QVBoxLayout(presetsTab);
    auto* pick = new QHBoxLayout;
    pick->addWidget(new QLabel(QStringLiteral("Apply to track")));
    tracks_ = new QComboBox;
    tracks_->setObjectName("preset-track");
    tracks_->setPlaceholderText(QStringLiteral("No MIDI track yet"));
    connect(tracks_, &QComboBox::activated, this, [this](int i) { selectedTrack_ = tracks_->itemData(i).toLongLong(); });
    pick->addWidget(tracks_, 1);
    presetsColumn->addLayout(pick);
    presets_ = new QVBoxLayout;
    presetsColumn->addLayout(presets_);
    presetsColumn->addStretch(1);
    tabs->addTab(templatesTab, QStringLiteral("Project templates"));
    tabs->addTab(presetsTab, QStringLiteral("Instrument presets"));
    column->addWidget(tabs, 1);
    status_ = new QLabel(this);
    status_->setObjectName("templates-status");
    status_->setFont(QmFonts::theme(12));
    status_->setWordWrap(true);
    status_->hide();
    column->addWidget(status_);
    QPointer<TemplatesDialog> self(this);
    arrangement_.changed = [self] {
        if (self) self->rebuild();
    };
    reload();
}

QString TemplatesDialog::status() const { return status_->isVisible() ? status_->text() : QString(); }

void TemplatesDialog::setStatus(const QString& text) {
    status_->setText(text);
    status_->setVisible(true);
}

void TemplatesDialog::reload() {
    try {
        userTemplates_ = loadUserTemplates(dataFolder_);
        userPresets_ = loadUserPresets(dataFolder_);
        folder_ = dataFolder_;
    } catch (const std::exception& e) {
        setStatus(QStringLiteral("Could not read your saved templates: ") + e.what());
    }
    rebuild();
}

void TemplatesDialog::rebuild() {
    const auto project = arrangement_.project();
    if (!selectedTrack_ && !project->tracks.empty()) selectedTrack_ = project->tracks.front()->id;
    tracks_->clear();
    for (const auto& t : project->tracks)
        tracks_->addItem(t->name.empty() ? QStringLiteral("Track %1").arg(t->id) : QString::fromStdString(t->name), qlonglong(t->id));
    tracks_->setCurrentIndex(selectedTrack_ ? tracks_->findData(qlonglong(*selectedTrack_)) : -1);

    clearRows(templates_);
    auto* intro = new QLabel(QStringLiteral("A template adds its tracks and clips to this project. Undo takes them back."));
    intro->setWordWrap(true);
    templates_->addWidget(intro);
    std::vector<ProjectTemplate> all = builtInTemplates();
    all.insert(all.end(), userTemplates_.begin(), userTemplates_.end());
    for (const auto& t : all) {
        std::function<void()> remove;
        if (t.user)
            remove = [this, t] {
                try {
                    deleteUserTemplate(t);
                    reload();
                } catch (const std::exception& e) {
                    platform::logSwallowed("templates", "delete the template", e.what());
                }
            };
        templates_->addWidget(entryRow("template", t.id, t.name, t.description, remove, [this, t] { useTemplate(t); }));
    }
    templates_->addWidget(button(QStringLiteral("Save this project's MIDI as a template..."), "template-save", [this] { saveTemplate(); }));
    templates_->addStretch(1);

    clearRows(presets_);
    std::vector<InstrumentPreset> sounds = builtInInstrumentPresets();
    sounds.insert(sounds.end(), userPresets_.begin(), userPresets_.end());
    for (const auto& p : sounds) {
        std::function<void()> remove;
        if (p.user)
            remove = [this, p] {
                try {
                    if (folder_) deleteUserPreset(*folder_, p);
                    reload();
                } catch (const std::exception& e) {
                    platform::logSwallowed("templates", "delete the sound", e.what());
                }
            };
        presets_->addWidget(entryRow("preset", p.name, p.name, presetDescription(p), remove, [this, p] { applyPreset(p); }));
    }
    presets_->addWidget(button(QStringLiteral("Save this track's sound as a preset..."), "preset-save", [this] { savePreset(); }));
}

void TemplatesDialog::useTemplate(const ProjectTemplate& t) {
    arrangement_.merge(t.build(), "Template: " + t.name.toStdString());
    setStatus(QStringLiteral("Added %1 to the project. Undo takes it back.").arg(quoted(t.name)));
}

void TemplatesDialog::applyPreset(const InstrumentPreset& p) {
    if (!selectedTrack_) return setStatus(QStringLiteral("Pick a MIDI track first."));
    const auto track = *selectedTrack_;
    if (p.kind == "synth") {
        arrangement_.useBuiltIn(track, p.synth, false, false);
    } else if (p.kind == "ambient") {
        arrangement_.useBuiltIn(track, 1, true, false);
        arrangement_.setAmbientOptions(track, p.style.isEmpty() ? std::nullopt : std::optional(p.style.toStdString()), p.follow.toStdString());
    } else if (p.kind == "drums" || p.kind == "kit") {
        arrangement_.useBuiltIn(track, 0, false, true);
        for (const auto& pad : p.pads) arrangement_.setDrumPad(pad);
    }
    setStatus(QStringLiteral("Track set to %1.").arg(quoted(p.name)));
}

void TemplatesDialog::saveTemplate() {
    if (!folder_) return;
    const auto project = arrangement_.project();
    if (project->tracks.empty() && project->clips.empty()) return setStatus(QStringLiteral("There is no MIDI in this project yet."));
    QPointer<TemplatesDialog> self(this);
    askName(QStringLiteral("Name for the template"), QStringLiteral("My template"), [self, project](const QString& name) {
        if (!self) return;
        self->confirmReplace(userTemplateFile(*self->folder_, name), name, [self, project, name] {
            try {
                saveUserTemplate(*self->folder_, name, *project);
            } catch (const std::exception& e) {
                platform::logSwallowed("templates", "save the template", e.what());
                return;
            }
            self->reload();
            self->setStatus(QStringLiteral("Saved the template %1.").arg(quoted(name)));
        });
    });
}

void TemplatesDialog::savePreset() {
    if (!folder_ || !selectedTrack_) return setStatus(QStringLiteral("Pick a MIDI track first."));
    const auto track = arrangement_.project()->trackById(*selectedTrack_);
    if (!track) return;
    QPointer<TemplatesDialog> self(this);
    askName(QStringLiteral("Name for the sound"), QString::fromStdString(track->name), [self, track](const QString& name) {
        if (!self) return;
        if (track->slotKind != midi::MidiSlotKind::builtIn)
            return self->setStatus(QStringLiteral("Only the built-in instruments can be saved as a sound (a plug-in keeps its own presets)."));
        InstrumentPreset p;
        p.name = name;
        p.kind = track->slotId == "drums" ? "kit" : track->slotId == "ambient" ? "ambient" : "synth";
        p.synth = self->arrangement_.currentSynthPreset();
        if (p.kind == "kit") p.pads = self->arrangement_.project()->pads;
        self->confirmReplace(userPresetFile(*self->folder_, name), name, [self, p] {
            try {
                saveUserPreset(*self->folder_, p);
            } catch (const std::exception& e) {
                platform::logSwallowed("templates", "save the sound", e.what());
                return;
            }
            self->reload();
            self->setStatus(QStringLiteral("Saved the sound %1.").arg(quoted(p.name)));
        });
    });
}

void TemplatesDialog::confirmReplace(const fs::path& file, const QString& name, std::function<void()> then) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return then();
    QPointer<TemplatesDialog> self(this);
    showQmChoiceDialog<bool>(this, qmConfirmChoices(QStringLiteral("Replace")),
                             QStringLiteral("%1 is already saved. Replace it?").arg(quoted(name)), QStringLiteral("Replace"))
        .then(this, [self, then](const std::optional<bool>& yes) {
            if (self && yes && *yes) then();
        });
}

void TemplatesDialog::askName(const QString& prompt, const QString& initial, std::function<void(QString)> then) {
    QPointer<TemplatesDialog> self(this);
    showQmDialog<QString>(this, [prompt, initial](QmDialogRoute& route) {
        auto* field = new QLineEdit(initial);
        field->setObjectName("template-name");
        QObject::connect(field, &QLineEdit::returnPressed, field, [&route, field] { route.close(field->text()); });
        QmDialog::Props d;
        d.title = prompt;
        d.body = field;
        d.actions = {new QmButton({QStringLiteral("Cancel"), [&route] { route.close(std::nullopt); }}),
                     new QmButton({QStringLiteral("Save"), [&route, field] { route.close(field->text()); }, QmButtonKind::primary})};
        d.maxWidth = 360;
        auto* dialog = new QmDialog(d);
        QMetaObject::invokeMethod(field, [field] { field->setFocus(); }, Qt::QueuedConnection);
        return dialog;
    }).then(this, [self, then](const std::optional<QString>& answer) {
        if (!self || !answer || answer->trimmed().isEmpty()) return;
        then(answer->trimmed());
    });
}

QmDialogRoute* showTemplatesDialog(QWidget* context, MidiArrangement& arrangement, const fs::path& dataFolder) {
    return openQmDialogRoute(
        context,
        [&arrangement, dataFolder](QmDialogRoute& route) {
            auto* frame = menuDialogFrame(route, QStringLiteral("Templates and presets"), new TemplatesDialog(arrangement, dataFolder), 680);
            frame->setObjectName("templates-dialog");
            frame->setMaximumHeight(680);
            return frame;
        },
        {});
}

}  // namespace qm::shell
