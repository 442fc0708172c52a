#pragma once
// The studio menu's rules, free of widgets: which menus and items the bar offers for a state,
// the searchable command list, the rows of the shortcuts dialog, the main view modes, where a
// new track row goes and the bounds of the editor's mixer height.

#include "keymap/keymap.h"
#include "menu/menu_model.h"
#include "protocol/messages.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline {
class LocatorController;
}

namespace qm::shell {

// ---- menu model --------------------------------------------------------------------------------

enum class ProjectDialogMode { open, saveAs, rename };

struct MenuState {
    std::optional<QString> projectName;
    bool dirty = false;
    std::optional<QString> undoLabel;
    std::optional<QString> redoLabel;
    bool canUndo = false;
    bool canRedo = false;
};

struct MenuCallbacks {
    using Fn = std::function<void()>;
    std::function<void(ProjectDialogMode)> onProjectDialog;
    std::function<void(const QString&)> onSaveProject;
    Fn onExportAudio;
    Fn onAmbientGenerator;
    Fn onAudioMidiSettings;
    Fn onLatency;
    Fn onUndoHistory;
    Fn onCommandSearch;
    Fn onKeyboardShortcuts;
    Fn onTemplates;
    Fn onAudioEngineSettings;
    Fn onFindSpoken;
    Fn onSettings;
    Fn onScanPlugins;
    Fn onUndo;
    Fn onRedo;
    Fn onFillGaps;
    Fn onAddTrack;
    Fn onAddBus;
    Fn onAddAmbientTrack;  // empty: the item is left out
    Fn onAddMidiTrack;
    Fn onBounceMidi;
    Fn onExportMidiTrack;
    Fn onExportAllMidi;
    Fn onExportEachMidi;
    timeline::LocatorController* locators = nullptr;  // none: no Locators menu
    Fn onLocatorsDialog;
    Fn onImportAudio;
    Fn onOpenEngineLogs;
};

bool saveProjectEnabled(const MenuState& state);
QString undoMenuLabel(const std::optional<QString>& label);
QString redoMenuLabel(const std::optional<QString>& label);
QList<QmMenuGroup> buildMenuGroups(const MenuState& state, const MenuCallbacks& callbacks);

// ---- command search ----------------------------------------------------------------------------

struct CommandEntry {
    QString label;
    QString category;
    QString shortcut;
    std::function<void()> action;  // none for the reference entries
};

// Shortcuts handled outside the menus, listed for looking up (no action).
const std::vector<CommandEntry>& referenceCommands();
// The enabled menu commands, then the reference entries; shortcut texts follow the keymap.
std::vector<CommandEntry> commandEntriesFor(const QList<QmMenuGroup>& groups, const keymap::Keymap& keymap);
std::vector<CommandEntry> filterCommands(const std::vector<CommandEntry>& entries, const QString& query);
QString locatorShortcut(const QString& category, const QString& label, const keymap::Keymap& keymap);

// The lower-cased pieces of a query split at white space; both the command search and the
// shortcuts dialog filter with them.
QStringList queryPieces(const QString& query);
bool matchesAllPieces(const QString& lowerText, const QStringList& pieces);

// ---- keyboard shortcuts ------------------------------------------------------------------------

struct ShortcutRow {
    QString id;
    QString section;
    QString label;
    QString defaultShortcut;
    bool readOnly = false;
};

// Every command that has or can have a shortcut, from the groups as built (before overrides).
std::vector<ShortcutRow> shortcutRows(const QList<QmMenuGroup>& groups);
// The defaults of the editable rows that have one: the set the keymap moves shortcuts within.
std::map<QString, QString> shortcutDefaults(const std::vector<ShortcutRow>& rows);
// The text a row shows: empty, the shortcut's label, or an unparsable stored text as it is.
QString shownShortcut(const ShortcutRow& row, const keymap::Keymap& keymap);
bool isTimelineKeyAction(const QString& id);

// ---- view mode and insert position -------------------------------------------------------------

enum class ViewMode { editing, performance, foley, script, voice };
constexpr const char* kViewModeKey = "daw-tab-view-mode";
const std::vector<ViewMode>& allViewModes();
const char* viewModeName(ViewMode mode);
QString viewModeLabel(ViewMode mode);
ViewMode parseViewMode(const std::optional<std::string>& text);

std::int64_t computeInsertPositionAfterSelected(const std::vector<protocol::BusInfoDto>& buses, std::int64_t selected,
                                                const std::vector<protocol::TrackInfoDto>& tracks);

// ---- editor workspace --------------------------------------------------------------------------

struct MixerBounds {
    static constexpr double kDefault = 106;
    static constexpr double kMin = 75;
    static constexpr double kMax = 420;
    static constexpr double kReserved = 206;
    static constexpr double kWideFrom = 700;
    static constexpr const char* kStoreKey = "daw-ui-mixer-height";
    static double initial(std::optional<double> stored);
    static double maxFor(double availableHeight);
    // The height shown (or set) for a wanted height in a layout of that available height.
    static double shown(double mixerHeight, double availableHeight);
};

}  // namespace qm::shell
