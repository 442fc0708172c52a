#pragma once
// The administrator's commands on a live room ("admin.presenceCommand") and the reading of
// the family's one answer, "admin.rsp".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto_v2/messages.h"

namespace qm::proto_v2 {

// The answer's JSON text as an object; text that is not UTF-8, not JSON or not an object is
// an empty object.
Json adminAnswerObject(const AdminRsp& rsp);

// What a presence command's answer says.
struct PresenceCommandResult {
  std::string status;   // "status", "ok" when absent
  std::string action;   // "action", empty when absent
  std::string message;  // "message", else "error"
  Json blocks;          // "blocks", "added" and "removed" as they are; null when absent
  Json added;
  Json removed;
};
PresenceCommandResult presenceCommandResult(const AdminRsp& rsp);

// The code of a command's action name: "mute_all" 0, "unmute_all" 1, "mute" 2, "unmute" 3,
// "solo" 4, "unsolo" 5, "kick" 6, "block" 7, "block_network" 8, "unblock" 9,
// "dsp_override" 10; none for any other name.
std::optional<uint8_t> presenceCommandCode(std::string_view action);

// The request for a command object {"action", "clientId" or "user", "durationMs", "blockId",
// "dsp"}: the target and block id only when not empty, the duration only when it is a
// number, the settings as JSON text. Throws std::invalid_argument for an unknown action.
AdminPresenceCommand presenceCommand(uint32_t rid, std::string_view room, const Json& command);

}  // namespace qm::proto_v2
