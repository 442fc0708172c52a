#pragma once
// The golden server frames (testdata/protocol/server_frames.tsv and, for the live and
// administration families, server_frames_admin_live.tsv), written by an independent Python
// struct writer.

#include <string>
#include <vector>

#include "proto_v2/messages.h"

namespace qm::proto_v2::testing {

struct GoldenRow {
  std::string where;  // file:line
  std::string name;
  Json fields;
  uint32_t seq = 0;
  Bytes frame;
};

std::vector<GoldenRow> loadGoldenRows();

// A frame's body with extra bytes appended and the header's length raised to match.
Bytes withTrailingBytes(const Bytes& frame, size_t extra);

}  // namespace qm::proto_v2::testing
