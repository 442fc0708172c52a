#include "proto_v2/lean_signal.h"

namespace qm::proto_v2 {

std::optional<uint8_t> leanOpCode(std::string_view op) {
  static constexpr std::string_view ops[] = {"offer", "answer", "signal", "decline", "bye"};
  for (uint8_t i = 0; i < std::size(ops); ++i) {
    if (op == ops[i]) return i;
  }
  return std::nullopt;
}

MessagePtr signalMessage(uint16_t roomSlot, const ProtoStr& peerId, const Bytes& key, std::string_view text,
                         bool offer, bool leanAllowed) {
  if (leanAllowed && text.starts_with(kLeanPrefix)) {
    const std::string_view json = text.substr(kLeanPrefix.size());
    if (json.size() <= kMaxLeanPayload) {
      const Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_object() && parsed.contains("op") && parsed["op"].is_string()) {
        if (const auto op = leanOpCode(parsed["op"].get<std::string>())) {
          return std::make_shared<const SigLean>(roomSlot, peerId, key, *op, Bytes(json.begin(), json.end()));
        }
      }
    }
  }
  Bytes whole(text.begin(), text.end());
  if (offer) return std::make_shared<const SigOffer>(roomSlot, peerId, key, std::move(whole));
  return std::make_shared<const SigAnswer>(roomSlot, peerId, key, std::move(whole));
}

std::string signalText(const Bytes& signal) {
  return sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(signal.data()), signal.size()));
}

std::string leanSignalText(const SigLean& m) { return std::string(kLeanPrefix) + signalText(m.payload); }

}  // namespace qm::proto_v2
