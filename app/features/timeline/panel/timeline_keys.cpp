#include "timeline_panel/timeline_keys.h"

#include "keymap/keymap.h"
#include "timeline/locators.h"
#include "timeline_canvas/timeline_canvas.h"
#include "timeline_panel/timeline_panel_controller.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qm::timeline_panel {

namespace {

bool textInputFocused() {
    const QWidget* w = QApplication::focusWidget();
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

}  // namespace

bool& audioEditorOpenFlag() {
    static bool open = false;
    return open;
}

GlobalTimelineKeys::GlobalTimelineKeys(TimelinePanelController& controller, QObject* parent) : QObject(parent), controller_(controller) {
    if (qApp) qApp->installEventFilter(this);
}

GlobalTimelineKeys::~GlobalTimelineKeys() {
    if (qApp) qApp->removeEventFilter(this);
}

bool GlobalTimelineKeys::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    return offer(*static_cast<QKeyEvent*>(event));
}

bool GlobalTimelineKeys::engineRunning() const {
    const auto s = controller_.appState();
    return s && s->engine && s->engine->running;
}

bool GlobalTimelineKeys::offer(const QKeyEvent& event) {
    // The application's filter sees a key event again for each parent it travels to while no
    // one takes it; the answer depends only on the event and the state, and a taken event
    // travels no further, so no action runs twice.
    // Only while the panel is on screen: a page switched away keeps its panel, not its keys.
    const auto* panel = qobject_cast<const QWidget*>(parent());
    if ((panel && !panel->isVisible()) || audioEditorOpenFlag()) return false;
    return !controller_.disposed() && engineRunning() && !textInputFocused() && (clipboardKey(event) || toolKey(event));
}

bool GlobalTimelineKeys::clipboardKey(const QKeyEvent& event) {
    const auto id = controller_.editState().primaryClipId;
    if (id == 0) return false;
    const auto clip = controller_.clipById(id);
    if (!clip) return false;
    const auto mods = event.modifiers();
    keymap::KeyEventState state;
    const QString text = event.text().isEmpty() || event.text().at(0).isNull() ? QString() : event.text();
    const int key = event.key();
    state.key = key >= Qt::Key_A && key <= Qt::Key_Z ? QmKeys::character(QChar('a' + (key - Qt::Key_A)))
                                                     : QmKeys::character(text.isEmpty() ? QChar() : text.at(0).toLower());
    state.ctrl = mods & Qt::ControlModifier;
    state.meta = mods & Qt::MetaModifier;
    state.shift = mods & Qt::ShiftModifier;
    state.alt = mods & Qt::AltModifier;
    enum class Action { none, copy, cut, paste, duplicate } action = Action::none;
    const auto& keys = keymap::Keymap::instance();
    if (keys.matches("Clips/Copy clip", "Mod+C", state)) action = Action::copy;
    if (keys.matches("Clips/Cut clip", "Mod+X", state)) action = Action::cut;
    if (keys.matches("Clips/Paste clip", "Mod+V", state)) action = Action::paste;
    if (keys.matches("Clips/Duplicate clip", "Mod+D", state)) action = Action::duplicate;
    auto& clipboard = timeline::AudioClipboard::instance();
    auto& editor = *controller_.editor;
    switch (action) {
        case Action::none: return false;
        case Action::copy: clipboard.copyClip(*clip); return true;
        case Action::cut:
            clipboard.copyClip(*clip);
            editor.sendClipEdit(timeline::DeleteClipIntent(clip->trackIndex, clip->id));
            controller_.input().selectClip(std::nullopt);
            return true;
        case Action::paste: {
            if (!clipboard.clip()) return false;
            const double at = static_cast<double>(controller_.viewModel.viewport.playhead) / controller_.sampleRate();
            editor.pasteClip(*clipboard.clip(), clip->trackIndex, at);
            return true;
        }
        case Action::duplicate: editor.pasteClip(*clip, clip->trackIndex, clip->end(), "Duplicate Clip"); return true;
    }
    return false;
}

bool GlobalTimelineKeys::toolKey(const QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const auto name = timeline_canvas::timelineKeyFor(event);
    if (!name) return false;
    const auto remapped = keymap::Keymap::instance().remapTimelineKey(QString::fromStdString(*name));
    if (!remapped) return true;  // its default was moved to another key: swallowed
    const auto key = remapped->toUpper().toStdString();
    static const char* const kTaken[] = {"T", "V", "R", "Y", "L", "DELETE", "BACKSPACE"};
    for (const char* taken : kTaken) {
        if (key != taken) continue;
        controller_.onKey(key == "DELETE" ? "Delete" : key == "BACKSPACE" ? "Backspace" : key);
        return true;
    }
    return false;
}

}  // namespace qm::timeline_panel
