#pragma once
// The app's form of a conversation's read state from the snapshot (ConvUnread).

#include <cstdint>
#include <string>

#include "proto_v2/messages.h"

namespace qm::proto_v2 {

struct ConvSummary {
  std::string conv;       // conversation id
  uint32_t unread = 0;    // unread messages
  uint64_t lastId = 0;    // newest message id
  uint64_t readUpTo = 0;  // newest message id this user has read

  // The conversation id is decoded as UTF-8; malformed bytes throw ProtoException badUtf8.
  static ConvSummary from(const ConvUnread& u);

  // "ConvSummary(c1, unread 3, last 42, read 40)", used in diagnostics.
  std::string toString() const;

  bool operator==(const ConvSummary&) const = default;
};

}  // namespace qm::proto_v2
