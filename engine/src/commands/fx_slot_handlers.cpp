// Command handlers: removing, reordering, switching and bypassing the effect slots of the
// selected mixer target.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {
constexpr const char* kPluginLoadBusyText = "a plugin load is in progress";
}  // namespace

// A slot edit waits for the editor windows' pending work, so that no editor still works on the
// chain that is about to change; an index out of range changes nothing. The chain goes out in
// every case.
bool ControlSession::editSelectedSlot(std::int32_t kind, const std::uint8_t* p, std::size_t n) {
    wire::U32Payload m;
    if (!wire::decodeU32(p, n, m)) return false;
    if (pluginLoadBusy_.load()) {
        sendError(kErrorBusy, kPluginLoadBusyText);
        return true;
    }
    editorHost_.runOnUiThread([] {});
    FxChainEdit edit;
    edit.kind = kind;
    edit.target = engine_.selectedIndex();
    edit.index = m.a;
    engine_.editFxChain(std::move(edit));
    broadcastFxChain(0xFFFFFFFFu);
    return true;
}

bool ControlSession::handleRemoveSlot(const std::uint8_t* p, std::size_t n) {
    return editSelectedSlot(FxChainEdit::Remove, p, n);
}

bool ControlSession::handleMoveSlotUp(const std::uint8_t* p, std::size_t n) {
    return editSelectedSlot(FxChainEdit::MoveUp, p, n);
}

bool ControlSession::handleMoveSlotDown(const std::uint8_t* p, std::size_t n) {
    return editSelectedSlot(FxChainEdit::MoveDown, p, n);
}

bool ControlSession::handleToggleSlotEnabled(const std::uint8_t* p, std::size_t n) {
    wire::U32Payload m;
    if (!wire::decodeU32(p, n, m)) return false;
    engine_.toggleSlotEnabled(m.a);
    broadcastFxChain(0xFFFFFFFFu);
    return true;
}

bool ControlSession::handleToggleBypassAll(const std::uint8_t*, std::size_t) {
    engine_.toggleBypassAll();
    broadcastFxChain(0xFFFFFFFFu);
    return true;
}

void registerFxSlotHandlers(HandlerTable& table) {
    table.add(MT::C2S_RemoveSlot, &ControlSession::handleRemoveSlot);
    table.add(MT::C2S_MoveSlotUp, &ControlSession::handleMoveSlotUp);
    table.add(MT::C2S_MoveSlotDown, &ControlSession::handleMoveSlotDown);
    table.add(MT::C2S_ToggleSlotEnabled, &ControlSession::handleToggleSlotEnabled);
    table.add(MT::C2S_ToggleBypassAll, &ControlSession::handleToggleBypassAll);
}

}  // namespace daw::commands
