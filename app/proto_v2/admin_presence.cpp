#include "proto_v2/admin_presence.h"

#include <array>
#include <stdexcept>

namespace qm::proto_v2 {
namespace {

std::string textOr(const Json& o, const char* key, const char* otherwise) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

Json valueOrNull(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() ? *it : Json();
}

constexpr std::array<std::string_view, 11> kActions = {"mute_all", "unmute_all", "mute",          "unmute",
                                                        "solo",     "unsolo",     "kick",          "block",
                                                        "block_network", "unblock", "dsp_override"};

}  // namespace

Json adminAnswerObject(const AdminRsp& rsp) {
  if (!isUtf8(rsp.json.raw())) return Json::object();
  Json j = Json::parse(rsp.json.raw(), nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : Json::object();
}

PresenceCommandResult presenceCommandResult(const AdminRsp& rsp) {
  const Json o = adminAnswerObject(rsp);
  return PresenceCommandResult{textOr(o, "status", "ok"), textOr(o, "action", ""), textOr(o, "message", "error"),
                               valueOrNull(o, "blocks"), valueOrNull(o, "added"), valueOrNull(o, "removed")};
}

std::optional<uint8_t> presenceCommandCode(std::string_view action) {
  for (size_t i = 0; i < kActions.size(); ++i) {
    if (kActions[i] == action) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

AdminPresenceCommand presenceCommand(uint32_t rid, std::string_view room, const Json& command) {
  const std::string action = command.is_object() ? textOr(command, "action", "") : "";
  const auto code = presenceCommandCode(action);
  if (!code) throw std::invalid_argument("unknown presence command: " + action);
  AdminPresenceCommand m;
  m.rid = rid;
  m.room = ProtoStr::of(room);
  m.command = *code;
  std::string target = textOr(command, "clientId", "");
  if (target.empty()) target = textOr(command, "user", "");
  if (!target.empty()) m.clientId = ProtoStr::of(target);
  const Json duration = valueOrNull(command, "durationMs");
  if (duration.is_number()) {
    const double ms = duration.get<double>();
    m.durationMs = !(ms > 0) ? 0u : ms >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms);
  }
  const std::string block = textOr(command, "blockId", "");
  if (!block.empty()) m.blockId = ProtoStr::of(block);
  if (command.contains("dsp") && !command.at("dsp").is_null()) m.dsp = ProtoStr::of(command.at("dsp").dump());
  return m;
}

}  // namespace qm::proto_v2
