// The golden frame files: what this app writes (app_frames.tsv) and, when present, what
// the engine writes (engine_frames.tsv). Each vector must decode to its fields, encode
// back to its bytes, and refuse every cut or lengthened payload.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "golden.h"

namespace qm::protocol::testing {
namespace {

struct Outcome {
  int checked = 0;
  int skipped = 0;
};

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

void checkVector(const GoldenVector& v, bool mustKnowAll, Outcome& out) {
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
    ASSERT_NE(decoded, nullptr) << "payload refused";
    const FieldMap decodedMap = decoded->toMap();
    const FieldMap fromJson = jsonToMap(v.fields, &decodedMap);
    std::string why;
    EXPECT_TRUE(sameMapForm(Value(decodedMap), Value(fromJson), &why)) << why;
    EXPECT_TRUE(sameFrame(decoded->encode(), v.frame, *decoded)) << "re-encoding the decoded message";

    const MessagePtr built = messageFactory(messageTypeName(*type))(fromJson);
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

Outcome checkFile(const std::string& file, bool mustKnowAll) {
  Outcome out;
  for (const GoldenVector& v : loadGoldenVectors(goldenPath(file))) checkVector(v, mustKnowAll, out);
  return out;
}

TEST(GoldenFrames, AppVectorsCoverEveryMessageAndHold) {
  const Outcome outcome = checkFile("app_frames.tsv", true);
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
  const Outcome outcome = checkFile("engine_frames.tsv", false);
  if (outcome.checked + outcome.skipped == 0) GTEST_SKIP() << "no engine_frames.tsv yet";
  std::cout << "engine vectors checked: " << outcome.checked << ", messages not spoken here: " << outcome.skipped
            << "\n";
}

}  // namespace
}  // namespace qm::protocol::testing
