#pragma once
// How an offer or answer text travels between two peers of a room: a lean-transport text
// ("LEAN1" + JSON) goes compactly as "sig.lean" when the carrier is allowed, its "op" is one
// of the five known and the JSON is at most 4096 bytes; any other text goes whole as
// "sig.offer" or "sig.answer".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto_v2/messages.h"

namespace qm::proto_v2 {

inline constexpr std::string_view kLeanPrefix = "LEAN1";
inline constexpr size_t kMaxLeanPayload = 4096;

// 0 "offer", 1 "answer", 2 "signal", 3 "decline", 4 "bye"; nothing for another name.
std::optional<uint8_t> leanOpCode(std::string_view op);

// The message that carries one offer (offer true) or answer text to peerId. leanAllowed: the
// server announced the lean carrier in its welcome and has not refused it since.
MessagePtr signalMessage(uint16_t roomSlot, const ProtoStr& peerId, const Bytes& key, std::string_view text,
                         bool offer, bool leanAllowed);

// The text a received "sig.lean" stands for: "LEAN1" and the payload, malformed UTF-8 replaced.
std::string leanSignalText(const SigLean& m);
// A received "sig.lean" is an offer for op 0 and an answer for every other value.
inline bool leanIsOffer(const SigLean& m) { return m.op == 0; }
// The text of a received "sig.offer" or "sig.answer", malformed UTF-8 replaced.
std::string signalText(const Bytes& signal);

}  // namespace qm::proto_v2
