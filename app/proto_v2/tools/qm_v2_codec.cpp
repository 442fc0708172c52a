// qm_v2_codec: the server protocol codec from the command line, for developers and tests.
//
//   qm_v2_codec encode <wire name> '<fields JSON>' [seq] [extraFlags]   the frame in lowercase hex
//   qm_v2_codec decode <hex>      one JSON line per frame: {"name","seq","flags","fields"}
//   qm_v2_codec registry          one JSON line per registry row
//   qm_v2_codec chatop <seed hex> '<{"kind","room","at","messageId","text"}>'
//                                 signs a chat operation with the identity of a 32-byte seed:
//                                 {"author","body","signature","wire"}, bytes in lowercase hex
//   qm_v2_codec chatop-verify '<{"kind","room","at","author","signature","messageId","text"}>'
//                                 true or false
// Chat kinds are edit, delete and deleteAll; messageId and text may be left out.
//
// A protocol fault prints the exception's text form and exits 2; a usage error exits 1.

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "proto_v2/chat_op.h"
#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"

using namespace qm::proto_v2;

namespace {

int usage() {
  std::cerr << "usage: qm_v2_codec encode <wire name> '<fields JSON>' [seq] [extraFlags]\n"
               "       qm_v2_codec decode <hex>\n"
               "       qm_v2_codec registry\n"
               "       qm_v2_codec chatop <seed hex> '<{\"kind\",\"room\",\"at\",\"messageId\",\"text\"}>'\n"
               "       qm_v2_codec chatop-verify '<{\"kind\",\"room\",\"at\",\"author\",\"signature\",...}>'\n";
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

std::optional<std::string> optionalText(const Json& j, const char* key) {
  if (!json_form::has(j, key)) return std::nullopt;
  return json_form::strFrom(j.at(key)).raw();
}

live::ChatOp chatOpOf(const Json& j) {
  live::ChatOp op;
  op.kind = json_form::enumFrom<ChatOpKind>(json_form::field(j, "kind"));
  op.room = json_form::strFrom(json_form::field(j, "room")).raw();
  op.at = json_form::signedFrom(json_form::field(j, "at"));
  op.messageId = optionalText(j, "messageId");
  op.text = optionalText(j, "text");
  return op;
}

int chatOp(int argc, char** argv) {
  if (argc != 4) return usage();
  const live::ChatIdentity identity = live::ChatIdentity::fromSeed(live::hexDecode(argv[2]));
  const live::ChatOp fields = chatOpOf(Json::parse(argv[3]));
  const live::ChatOp op =
      live::ChatOp::create(identity, fields.kind, fields.room, fields.at, fields.messageId, fields.text);
  const ChatOp wire = op.toWire();
  Bytes record(wire.bodyLength());
  Writer w(record, 0);
  wire.write(w);
  Json line = Json::object();
  line["author"] = op.author;
  line["body"] = op.canonicalBody();
  line["signature"] = live::hexEncode(op.signature);
  line["wire"] = live::hexEncode(record);
  printLine(line);
  return 0;
}

int chatOpVerify(int argc, char** argv) {
  if (argc != 3) return usage();
  const Json j = Json::parse(argv[2]);
  live::ChatOp op = chatOpOf(j);
  op.author = json_form::strFrom(json_form::field(j, "author")).raw();
  bool ok = false;
  try {
    op.signature = live::hexDecode(json_form::strFrom(json_form::field(j, "signature")).raw());
    ok = op.verify();
  } catch (const live::HexFormatError&) {
    // A signature that is not hexadecimal does not match.
  }
  std::cout << (ok ? "true" : "false") << '\n';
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
    if (command == "chatop") return chatOp(argc, argv);
    if (command == "chatop-verify") return chatOpVerify(argc, argv);
    return usage();
  } catch (const ProtoException& e) {
    std::cout << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qm_v2_codec: " << e.what() << '\n';
    return 1;
  }
}
