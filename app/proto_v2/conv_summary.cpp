#include "proto_v2/conv_summary.h"

namespace qm::proto_v2 {

ConvSummary ConvSummary::from(const ConvUnread& u) {
  return ConvSummary{u.conv.text(), u.unread, u.lastId, u.readUpTo};
}

std::string ConvSummary::toString() const {
  return "ConvSummary(" + conv + ", unread " + std::to_string(unread) + ", last " + std::to_string(lastId) +
         ", read " + std::to_string(readUpTo) + ")";
}

}  // namespace qm::proto_v2
