// qm_v2_codec: the server protocol codec from the command line, for developers and tests.
//
//   qm_v2_codec encode <wire name> '<fields JSON>' [seq] [extraFlags]   the frame in lowercase hex
//   qm_v2_codec decode <hex>      one JSON line per frame: {"name","seq","flags","fields"}
//   qm_v2_codec registry          one JSON line per registry row
//
// A protocol fault prints the exception's text form and exits 2; a usage error exits 1.

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"

using namespace qm::proto_v2;

namespace {

int usage() {
  std::cerr << "usage: qm_v2_codec encode <wire name> '<fields JSON>' [seq] [extraFlags]\n"
               "       qm_v2_codec decode <hex>\n"
               "       qm_v2_codec registry\n";
  return 1;
}

uint64_t number(const char* text, uint64_t max) {
  size_t used = 0;
  const unsigned long long v = std::stoull(text, &used, 0);
  if (text[used] != '\0' || v > max) throw std::invalid_argument(std::string("bad number ") + text);
  return v;
}

void printLine(const Json& j) {
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

int encode(int argc, char** argv) {
  if (argc < 4 || argc > 6) return usage();
  const Json fields = Json::parse(argv[3]);
  const uint32_t seq = argc > 4 ? static_cast<uint32_t>(number(argv[4], 0xFFFFFFFFu)) : 0;
  const uint16_t extra = argc > 5 ? static_cast<uint16_t>(number(argv[5], 0xFFFFu)) : 0;
  const MessagePtr m = messageFromJson(argv[2], fields);
  std::cout << json_form::hex(encodeFrame(*m, seq, extra)) << '\n';
  return 0;
}

int decode(int argc, char** argv) {
  if (argc != 3) return usage();
  const Bytes bytes = json_form::bytesFromHex(argv[2]);
  for (const Frame& f : frames(bytes)) {
    const MessagePtr m = parseFrame(f);
    Json line = Json::object();
    line["name"] = m->info().name;
    line["seq"] = f.header.seq;
    line["flags"] = f.header.flags;
    line["fields"] = m->toJson();
    printLine(line);
  }
  return 0;
}

int listRegistry() {
  for (const MsgMeta& m : registry()) {
    Json line = Json::object();
    line["family"] = m.family;
    line["type"] = m.type;
    line["name"] = m.name;
    line["dir"] = toString(m.dir);
    line["kind"] = toString(m.kind);
    line["priority"] = m.priority;
    line["unsequenced"] = m.unsequenced;
    line["replay"] = toString(m.replay);
    printLine(line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  try {
    if (command == "encode") return encode(argc, argv);
    if (command == "decode") return decode(argc, argv);
    if (command == "registry" && argc == 2) return listRegistry();
    return usage();
  } catch (const ProtoException& e) {
    std::cout << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qm_v2_codec: " << e.what() << '\n';
    return 1;
  }
}
