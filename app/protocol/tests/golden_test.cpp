// The golden frame files: what this app writes (app_frames.tsv) and, when present, what
// the engine writes (engine_frames.tsv). Each vector must decode to its fields, encode
// back to its bytes, and refuse every cut or lengthened payload.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "golden.h"

namespace qm::protocol::testing {
namespace {

struct Outcome {
  int checked = 0;
  int skipped = 0;
  int refused = 0;
};

// Blobs that our map form holds as their UTF-8 text and the engine's vectors as hex bytes.
const std::set<std::pair<std::string, std::string>> kTextBlobs = {
    {"C2S_LiveSessionArchive", "json"}, {"S2C_LiveSessionArchive", "json"},
    {"C2S_SetMidiProject", "json"},     {"S2C_MidiProject", "json"}};

bool unknownAudioFormat(const nlohmann::json& fields) {
  const std::string format = fields.value("audioFormat", std::string("opus"));
  return format != "opus" && format != "pcmFloat32";
}

// Values that our decoder refuses by a rule of its own while the engine takes them: the
// bytes agree, so such a vector must be refused here, for exactly this reason.
struct OwnRule {
  std::string_view message;
  bool (*applies)(const nlohmann::json& fields);
  std::string_view why;
};
const OwnRule kOwnRules[] = {
    {"C2S_SetLivestreamSettings", unknownAudioFormat, "audioFormat other than opus or pcmFloat32"},
    {"S2C_LivestreamSettings", unknownAudioFormat, "audioFormat other than opus or pcmFloat32"},
};

const OwnRule* ownRuleFor(const GoldenVector& v) {
  for (const OwnRule& rule : kOwnRules) {
    if (rule.message == v.name && rule.applies(v.fields)) return &rule;
  }
  return nullptr;
}

// The engine's vectors in our map form: a record it nests (the source take of a source-take
// result) is flat here, and text blobs are text.
nlohmann::json toOurForm(const std::string& name, const nlohmann::json& theirs, const FieldMap& decoded) {
  if (!theirs.is_object()) return theirs;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : theirs.items()) {
    if (!decoded.find(key) && value.is_object()) {
      for (const auto& [inner, innerValue] : value.items()) out[inner] = innerValue;
    } else if (kTextBlobs.count({name, key}) && value.is_string()) {
      const Bytes bytes = fromHex(value.get<std::string>());
      out[key] = std::string(bytes.begin(), bytes.end());
    } else {
      out[key] = value;
    }
  }
  return out;
}

// The frame we write, or the same frame with an optional tail that its writer left
// out (we always write tails, with their defaults).
bool sameFrame(const Frame& ours, const Bytes& theirs, const ProtocolMessage& message) {
  if (ours == theirs) return true;
  const auto parsed = parseFrame(ours);
  if (!parsed || theirs.size() < 5 || ours.size() <= theirs.size() ||
      !std::equal(theirs.begin() + 5, theirs.end(), ours.begin() + 5)) {
    ADD_FAILURE() << "ours   " << toHex(ours) << "\ntheirs " << toHex(theirs);
    return false;
  }
  const MessagePtr again = decodePayload(parsed->id, parsed->payload);
  return again && *again == message;
}

void checkVector(const GoldenVector& v, bool engineForm, bool mustKnowAll, Outcome& out) {
  {
    SCOPED_TRACE(v.where + " " + v.name);
    ASSERT_FALSE(v.fields.is_discarded()) << "fields are not JSON";
    const auto type = vectorType(v.name);
    const auto parsed = parseFrame(v.frame);
    ASSERT_TRUE(parsed.has_value()) << "frame does not parse";
    if (!type || !messageDecoder(parsed->id)) {
      EXPECT_FALSE(mustKnowAll) << "no codec for this message";
      ++out.skipped;
      return;
    }
    ASSERT_EQ(parsed->id, messageTypeId(*type));

    const MessagePtr decoded = decodePayload(parsed->id, parsed->payload);
    if (const OwnRule* rule = ownRuleFor(v)) {
      EXPECT_EQ(decoded, nullptr) << "expected our own rule to refuse it: " << rule->why;
      ++out.refused;
      return;
    }
    ASSERT_NE(decoded, nullptr) << "payload refused";
    const FieldMap decodedMap = decoded->toMap();
    const nlohmann::json fields = engineForm ? toOurForm(v.name, v.fields, decodedMap) : v.fields;
    const FieldMap fromJson = jsonToMap(fields, &decodedMap);
    const MessagePtr built = messageFactory(messageTypeName(*type))(fromJson);

    // When the writer left an optional tail out, the vector leaves its keys out too: they take
    // the map reader's defaults. Every key the vector names must still be one of ours.
    FieldMap expected = fromJson;
    if (decoded->encode().size() > v.frame.size()) {
      const FieldMap builtMap = built->toMap();
      for (size_t i = 0; i < builtMap.size(); ++i) {
        if (!expected.find(builtMap.keyAt(i))) expected.set(builtMap.keyAt(i), builtMap.valueAt(i));
      }
    }
    std::string why;
    EXPECT_TRUE(sameMapForm(Value(decodedMap), Value(expected), &why)) << why;
    EXPECT_TRUE(sameFrame(decoded->encode(), v.frame, *decoded)) << "re-encoding the decoded message";
    EXPECT_TRUE(sameFrame(built->encode(), v.frame, *decoded)) << "encoding the fields";

    const bool toEngine = messageTypeDirection(*type) == MessageDirection::c2s;
    EXPECT_EQ(decodeFrame(v.frame) == nullptr, toEngine);

    Bytes payload(parsed->payload.begin(), parsed->payload.end());
    for (size_t n = 0; n < payload.size(); ++n) {
      // A cut payload is refused, unless the cut falls where an optional tail begins:
      // then the message reads with the tail's defaults.
      const MessagePtr cut = decodePayload(parsed->id, ByteView(payload.data(), n));
      if (!cut) continue;
      const Frame again = cut->encode();
      EXPECT_TRUE(again.size() >= n + 5 && std::equal(payload.begin(), payload.begin() + n, again.begin() + 5))
          << "cut to " << n << " bytes decodes";
    }
    // One byte more is refused, unless it is read as an optional field or the message
    // ignores what follows its last field.
    payload.push_back(0);
    if (const MessagePtr longer = decodePayload(parsed->id, payload)) {
      const Frame again = longer->encode();
      const Bytes againPayload(again.begin() + 5, again.end());
      EXPECT_TRUE(againPayload == payload || (*longer == *decoded)) << "one byte too many decodes";
    }
    ++out.checked;
  }
}

Outcome checkFile(const std::string& file, bool engineForm, bool mustKnowAll) {
  Outcome out;
  for (const GoldenVector& v : loadGoldenVectors(goldenPath(file))) {
    try {
      checkVector(v, engineForm, mustKnowAll, out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << v.where << " " << v.name << ": " << e.what();
    }
  }
  return out;
}

TEST(GoldenFrames, AppVectorsCoverEveryMessageAndHold) {
  const Outcome outcome = checkFile("app_frames.tsv", false, true);
  EXPECT_GT(outcome.checked, 0);

  std::set<std::string> named;
  for (const GoldenVector& v : loadGoldenVectors(goldenPath("app_frames.tsv"))) {
    if (auto t = vectorType(v.name)) named.insert(std::string(messageTypeName(*t)));
  }
  for (MessageType t : allMessageTypes()) {
    if (messageDecoder(messageTypeId(t))) {
      EXPECT_TRUE(named.count(std::string(messageTypeName(t)))) << toString(t);
    }
  }
}

TEST(GoldenFrames, EngineVectorsAgreeWhereKnown) {
  const Outcome outcome = checkFile("engine_frames.tsv", true, false);
  // The engine's vectors are part of the tree: a missing or empty file is a failure, not a skip.
  ASSERT_GT(outcome.checked + outcome.skipped + outcome.refused, 0) << "no vectors in engine_frames.tsv";
  EXPECT_GT(outcome.checked, 0);
  std::cout << "engine vectors checked: " << outcome.checked << ", refused by our own rules: " << outcome.refused
            << ", messages not spoken here: " << outcome.skipped << "\n";
}

}  // namespace
}  // namespace qm::protocol::testing
