// Command handlers: plug-in editors, the effect edit mode and the plug-in scan time-out.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

bool ControlSession::handleToggleFxEditMode(const std::uint8_t*, std::size_t) {
    engine_.setFxEditMode(!engine_.fxEditMode());
    broadcastFxChain(0xFFFFFFFFu);
    return true;
}

bool ControlSession::handleClosePluginEditor(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ClosePluginEditor m;
    if (!wire::decodeClosePluginEditor(p, n, m)) return false;
    editorHost_.closeEditor(m.trackIndex, m.slotIndex);
    return true;
}

bool ControlSession::handleSetEditorPresetBar(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetEditorPresetBar m;
    if (!wire::decodeSetEditorPresetBar(p, n, m)) return false;
    editorHost_.setPresetBar(m.trackIndex, m.slotIndex, m.names, m.selected, m.modified);
    return true;
}

bool ControlSession::handleSetPluginScanTimeout(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetPluginScanTimeout m;
    if (!wire::decodeSetPluginScanTimeout(p, n, m)) return false;
    pluginScanTimeoutSec_ = std::clamp<std::int32_t>(m.seconds, 10, 120);
    return true;
}

void registerPluginsHandlers(HandlerTable& table) {
    table.add(MT::C2S_ToggleFxEditMode, &ControlSession::handleToggleFxEditMode);
    table.add(MT::C2S_ClosePluginEditor, &ControlSession::handleClosePluginEditor);
    table.add(MT::C2S_SetEditorPresetBar, &ControlSession::handleSetEditorPresetBar);
    table.add(MT::C2S_SetPluginScanTimeout, &ControlSession::handleSetPluginScanTimeout);
}

}  // namespace daw::commands
