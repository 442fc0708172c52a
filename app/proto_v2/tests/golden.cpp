#include "golden.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "proto_v2/json_form.h"

namespace qm::proto_v2::testing {

namespace {

void loadGoldenFile(const std::string& path, std::vector<GoldenRow>& rows) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  for (int no = 1; std::getline(in, line); ++no) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cols(line);
    GoldenRow row;
    std::string fields, seq, hex;
    std::getline(cols, row.name, '\t');
    std::getline(cols, fields, '\t');
    std::getline(cols, seq, '\t');
    std::getline(cols, hex, '\t');
    row.where = path + ":" + std::to_string(no);
    row.fields = Json::parse(fields);
    row.seq = static_cast<uint32_t>(std::stoul(seq));
    row.frame = json_form::bytesFromHex(hex);
    rows.push_back(std::move(row));
  }
}

}  // namespace

std::vector<GoldenRow> loadGoldenRows() {
  std::vector<GoldenRow> rows;
  for (const char* file : {"server_frames.tsv", "server_frames_admin_live.tsv"}) {
    loadGoldenFile(std::string(QM_TESTDATA_DIR) + "/protocol/" + file, rows);
  }
  return rows;
}

Bytes withTrailingBytes(const Bytes& frame, size_t extra) {
  Bytes out = frame;
  for (size_t i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
  const uint32_t length = static_cast<uint32_t>(out.size() - kHeaderSize);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

}  // namespace qm::proto_v2::testing
