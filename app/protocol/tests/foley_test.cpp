// Foley messages: limits counted in UTF-16 units, the optional tails, the rules that
// tie workflow fields together, and the program ref checks.

#include <gtest/gtest.h>

#include <functional>

#include "golden.h"
#include "protocol/foley.h"

namespace qm::protocol::testing {
namespace {

template <class M>
Bytes payloadOf(const M& m) {
  const Frame f = m.encode();
  return Bytes(f.begin() + 5, f.end());
}

template <class M>
bool decodes(const M& m) {
  return M::decode(payloadOf(m)) != nullptr;
}

template <class M>
struct Case {
  const char* what;
  std::function<void(M&)> change;
  bool decodes;
};

template <class M>
void runCases(const M& base, const std::vector<Case<M>>& cases) {
  ASSERT_TRUE(decodes(base));
  for (const auto& c : cases) {
    M m = base;
    c.change(m);
    EXPECT_EQ(decodes(m), c.decodes) << c.what;
  }
}

const std::string kSha(64, 'a');
const std::string kAstral = "\xF0\x9F\x8E\xB5";  // one character, two UTF-16 units

FoleyProgramRefDto validRef() {
  FoleyProgramRefDto r;
  r.assetId = "rain";
  r.revision = 1;
  r.fileSha256 = kSha;
  r.endFrame = 1000;
  return r;
}

TEST(FoleySourceTakes, OptionalCaptureOptionsAndLimits) {
  C2S_FoleySourceTakeStart start;
  start.taskId = "task-0123456789ab";
  const Bytes full = payloadOf(start);
  const auto bare = C2S_FoleySourceTakeStart::decode(Bytes(full.begin(), full.end() - 3));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->batchCount + bare->captureStyle + bare->segmentationPreset, 0);
  runCases<C2S_FoleySourceTakeStart>(start, {
      {"batchCount 12", [](auto& m) { m.batchCount = 12; }, true},
      {"batchCount 13", [](auto& m) { m.batchCount = 13; }, false},
      {"captureStyle 2", [](auto& m) { m.captureStyle = 2; }, false},
      {"segmentationPreset 4", [](auto& m) { m.segmentationPreset = 4; }, false},
  });
  runCases<C2S_FoleySourceTakeControl>(C2S_FoleySourceTakeControl(), {
      {"operation 4", [](auto& m) { m.operation = 4; }, true},
      {"operation 5", [](auto& m) { m.operation = 5; }, false},
  });
  runCases<S2C_FoleySourceTakeResult>(S2C_FoleySourceTakeResult(), {
      {"operation 5", [](auto& m) { m.operation = 5; }, true},
      {"operation 6", [](auto& m) { m.operation = 6; }, false},
      {"131072 bytes of audio", [](auto& m) { m.pcmFloat32.resize(131072); }, true},
      {"131073 bytes of audio", [](auto& m) { m.pcmFloat32.resize(131073); }, false},
      {"128 takes", [](auto& m) { m.takes.resize(128); }, true},
      {"129 takes", [](auto& m) { m.takes.resize(129); }, false},
  });
}

TEST(FoleyWorkflow, TakeRoomByteIsPacked) {
  FoleyWorkflowTakeDto take;
  take.roomBakeStatus = 2;
  take.roomOverride = true;
  WireWriter w;
  take.write(w);
  EXPECT_EQ(w.written().size(), 57u);
  EXPECT_EQ(w.written()[8 + 2 + 2 + 2 + 4 + 4 + 8 + 8 + 8 + 1 + 1 + 2 + 2], 0x82);
  WireReader r(w.written());
  EXPECT_TRUE(FoleyWorkflowTakeDto::read(r) == take);
  EXPECT_TRUE(r.finished());
  EXPECT_FALSE(FoleyWorkflowTakeDto::fromMap(FoleyWorkflowTakeDto().toMap()).roomOverride);
}

TEST(FoleyWorkflow, RequestTailDefaultsAndRules) {
  C2S_FoleyWorkflowRequest request;
  request.operation = 1;
  request.takeId = "take-1";
  const Bytes full = payloadOf(request);
  const size_t tail = 1 + 2 + 12 + 4 + 4 + 2 + 11 + 2;  // the six optional fields as written
  const auto bare = C2S_FoleyWorkflowRequest::decode(Bytes(full.begin(), full.end() - tail));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->presetId, "dry-foley-v1");
  EXPECT_EQ(bare->crossfadeCurve, "equal-power");
  EXPECT_EQ(bare->sustainDurationMs + bare->crossfadeDurationMs, 0u);
  EXPECT_FALSE(bare->explicitRoomOverride);
  EXPECT_EQ(bare->batchId, "");

  const auto program = [](C2S_FoleyWorkflowRequest& m, uint8_t op) {
    m.operation = op;
    m.takeId.clear();
    m.taskId = op >= 12 ? "" : "rain";
  };
  runCases<C2S_FoleyWorkflowRequest>(request, {
      {"sustain 600000", [](auto& m) { m.sustainDurationMs = 600000; }, true},
      {"sustain 600001", [](auto& m) { m.sustainDurationMs = 600001; }, false},
      {"crossfade 30001", [](auto& m) { m.crossfadeDurationMs = 30001; }, false},
      {"operation 16", [](auto& m) { m.operation = 16; }, false},
      {"operation 3 with a batch", [](auto& m) { m.operation = 3; m.batchId = "b"; }, false},
      {"operation 13 without a batch", [&](auto& m) { program(m, 13); }, false},
      {"operation 13 with a batch", [&](auto& m) { program(m, 13); m.batchId = "b"; }, true},
      {"operation 9 linear", [&](auto& m) { program(m, 9); m.crossfadeCurve = "linear"; }, true},
      {"operation 9 unknown curve", [&](auto& m) { program(m, 9); m.crossfadeCurve = "cubic"; }, false},
      {"operation 10 linear", [&](auto& m) { program(m, 10); m.crossfadeCurve = "linear"; }, false},
      {"operation 10 with a duration", [&](auto& m) { program(m, 10); m.sustainDurationMs = 5; }, false},
      {"operation 7 region", [](auto& m) { m.operation = 7; m.handle = 4; m.endFrame = 10; }, true},
      {"operation 7 empty region", [](auto& m) { m.operation = 7; m.handle = 4; }, false},
      {"operation 7 without handle", [](auto& m) { m.operation = 7; m.endFrame = 10; }, false},
      {"operation 15 with a take", [](auto& m) { m.operation = 15; }, false},
      {"takeId of 128", [](auto& m) { m.takeId = std::string(128, 't'); }, true},
      {"takeId of 129", [](auto& m) { m.takeId = std::string(129, 't'); }, false},
      {"takeId of 64 astral characters",
       [](auto& m) { m.takeId.clear(); for (int i = 0; i < 64; ++i) m.takeId += kAstral; }, true},
      {"takeId of 128 astral characters",
       [](auto& m) { m.takeId.clear(); for (int i = 0; i < 128; ++i) m.takeId += kAstral; }, false},
      {"presetId of 65", [](auto& m) { m.presetId = std::string(65, 'p'); }, false},
  });
}

TEST(FoleyWorkflow, ResultRules) {
  S2C_FoleyWorkflowResult result;
  result.ok = true;
  const Bytes full = payloadOf(result);
  const auto bare = S2C_FoleyWorkflowResult::decode(Bytes(full.begin(), full.end() - 6));
  ASSERT_NE(bare, nullptr) << "ends after error";
  EXPECT_TRUE(bare->waveformEnvelope.empty());
  EXPECT_EQ(bare->programReadinessJson, "");

  FoleyWorkflowTakeDto batched;
  batched.batchId = "b1";
  runCases<S2C_FoleyWorkflowResult>(result, {
      {"envelope of 1024", [](auto& m) { m.operation = 8; m.waveformEnvelope.resize(1024); }, true},
      {"envelope of 1023", [](auto& m) { m.operation = 8; m.waveformEnvelope.resize(1023); }, false},
      {"failed envelope", [](auto& m) { m.operation = 8; m.ok = false; m.waveformEnvelope.resize(17); }, true},
      {"envelope for operation 0", [](auto& m) { m.waveformEnvelope.resize(1024); }, false},
      {"operation 13 without takes", [](auto& m) { m.operation = 13; }, false},
      {"operation 13, one batch", [&](auto& m) { m.operation = 13; m.takes = {batched, batched}; }, true},
      {"operation 13, two batches",
       [&](auto& m) { m.operation = 13; m.takes = {batched, batched}; m.takes[1].batchId = "b2"; }, false},
      {"progress 101", [](auto& m) { m.progressPercent = 101; }, false},
      {"65 takes", [](auto& m) { m.takes.resize(65); }, false},
      {"room status 3", [](auto& m) { m.takeRoomBakeStatus = 3; }, false},
  });
}

TEST(FoleyProgram, AssetUploadLimits) {
  C2S_FoleyProgramAssetBegin begin;
  begin.assetId = "rain";
  begin.revision = 1;
  begin.fileSha256 = begin.pcmSha256 = kSha;
  begin.sampleRate = 48000;
  begin.channels = 2;
  begin.frames = 1;
  runCases<C2S_FoleyProgramAssetBegin>(begin, {
      {"rate 8000", [](auto& m) { m.sampleRate = 8000; }, true},
      {"rate 192000", [](auto& m) { m.sampleRate = 192000; }, true},
      {"rate 7999", [](auto& m) { m.sampleRate = 7999; }, false},
      {"rate 192001", [](auto& m) { m.sampleRate = 192001; }, false},
      {"channels 0", [](auto& m) { m.channels = 0; }, false},
      {"channels 3", [](auto& m) { m.channels = 3; }, false},
      {"frames 0", [](auto& m) { m.frames = 0; }, false},
      {"no asset", [](auto& m) { m.assetId.clear(); }, false},
      {"file digest of 63", [](auto& m) { m.fileSha256.pop_back(); }, false},
      {"audio digest of 65", [](auto& m) { m.pcmSha256 += "a"; }, false},
  });
  C2S_FoleyProgramAssetChunk chunk;
  chunk.assetId = "rain";
  chunk.revision = 1;
  chunk.fileSha256 = kSha;
  chunk.pcmFloat32.resize(8);
  runCases<C2S_FoleyProgramAssetChunk>(chunk, {
      {"no audio", [](auto& m) { m.pcmFloat32.clear(); }, false},
      {"131072 bytes", [](auto& m) { m.pcmFloat32.resize(131072); }, true},
      {"131073 bytes", [](auto& m) { m.pcmFloat32.resize(131073); }, false},
  });
  runCases<S2C_FoleyProgramAssetResult>(S2C_FoleyProgramAssetResult(), {
      {"digest of 65", [](auto& m) { m.fileSha256 = std::string(65, 'a'); }, false},
      {"error of 2049", [](auto& m) { m.error = std::string(2049, 'e'); }, false},
  });
}

TEST(FoleyProgram, ControlStatusAndRefRules) {
  C2S_FoleyProgramControl start;
  start.operationId = 1;
  start.programKey = "rain";
  start.refs = {validRef()};
  runCases<C2S_FoleyProgramControl>(start, {
      {"start without key", [](auto& m) { m.programKey.clear(); }, false},
      {"start without refs", [](auto& m) { m.refs.clear(); }, false},
      {"bare stop", [](auto& m) { m.operation = 1; m.programKey.clear(); m.refs.clear(); }, true},
      {"operation 3", [](auto& m) { m.operation = 3; }, false},
      {"operation id 0", [](auto& m) { m.operationId = 0; }, false},
      {"fade mode 0 with a fade", [](auto& m) { m.refs[0].fadeFrames = 1; }, false},
      {"fade mode 2 without fade", [](auto& m) { m.refs[0].fadeMode = 2; }, false},
      {"fade over the whole range", [](auto& m) { m.refs[0].fadeMode = 1; m.refs[0].fadeFrames = 1000; }, true},
      {"fade longer than the range", [](auto& m) { m.refs[0].fadeMode = 1; m.refs[0].fadeFrames = 1001; }, false},
      {"loop without sustain", [](auto& m) { m.refs[0].loop = true; }, false},
      {"sustain without loop", [](auto& m) { m.refs[0].sustainFrames = 1; }, false},
      {"empty range", [](auto& m) { m.refs[0].startFrame = 1000; }, false},
      {"revision 0", [](auto& m) { m.refs[0].revision = 0; }, false},
  });
  S2C_FoleyProgramStatus status;
  status.operationId = 1;
  runCases<S2C_FoleyProgramStatus>(status, {
      {"state 4", [](auto& m) { m.state = 4; }, true},
      {"state 5", [](auto& m) { m.state = 5; }, false},
      {"operation id 0", [](auto& m) { m.operationId = 0; }, false},
      {"128 refs", [](auto& m) { m.refs.assign(128, validRef()); }, true},
      {"129 refs", [](auto& m) { m.refs.assign(129, validRef()); }, false},
      {"error of 2049", [](auto& m) { m.error = std::string(2049, 'e'); }, false},
      {"bad ref", [](auto& m) { m.refs = {FoleyProgramRefDto()}; }, false},
  });
}

TEST(FoleyHelpers, TaskKeyAndWaveformEnvelope) {
  // SHA-256("rain") begins 319b44c570a4 (worked out apart from this code).
  EXPECT_EQ(foleyTaskKey("rain"), "task-319b44c570a4");
  EXPECT_EQ(foleyTaskKey("rain").size(), 17u);

  // 1024 mono frames: two per bin.
  std::vector<float> samples(1024, 0.0f);
  samples[0] = -1.5f;  // clamped
  samples[1] = 0.5f;
  samples[2] = std::numeric_limits<float>::quiet_NaN();  // counts as 0
  samples[3] = 0.25f;
  const Bytes env = foleyWaveformEnvelope(samples.data(), samples.size(), 1);
  ASSERT_EQ(env.size(), 1024u);
  EXPECT_EQ(static_cast<int8_t>(env[0]), -127);
  EXPECT_EQ(static_cast<int8_t>(env[1]), 64);  // 63.5 rounds away from zero
  EXPECT_EQ(static_cast<int8_t>(env[2]), 0);
  EXPECT_EQ(static_cast<int8_t>(env[3]), 32);
  // Fewer frames than bins leaves empty bins at 0, 0.
  const float one = 1.0f;
  const Bytes sparse = foleyWaveformEnvelope(&one, 1, 1);
  EXPECT_EQ(static_cast<int8_t>(sparse[0]), 127);
  EXPECT_EQ(sparse[2], 0);
}

}  // namespace
}  // namespace qm::protocol::testing
