#include "protocol/foley.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>

namespace qm::protocol {

// ---- FoleyWorkflowTakeDto: roomBakeStatus and roomOverride share one byte ----

void FoleyWorkflowTakeDto::write(WireWriter& w) const {
  w.u64(handle);
  w.str(takeId, "takeId");
  w.str(taskId, "taskId");
  w.str(slotId, "slotId");
  w.u32(sampleRate);
  w.u32(channels);
  w.u64(frames);
  w.u64(trimStartFrame);
  w.u64(trimEndFrame);
  w.u8(decision);
  w.u8(exportState);
  w.str(assetId, "assetId");
  w.str(status, "status");
  w.u8(static_cast<uint8_t>((roomBakeStatus & 0x7F) | (roomOverride ? 0x80 : 0)));
  w.str(roomAnalysisJson, "roomAnalysisJson");
  w.str(batchId, "batchId");
}

FoleyWorkflowTakeDto FoleyWorkflowTakeDto::read(WireReader& r) {
  FoleyWorkflowTakeDto v;
  v.handle = r.u64();
  v.takeId = r.str();
  v.taskId = r.str();
  v.slotId = r.str();
  v.sampleRate = r.u32();
  v.channels = r.u32();
  v.frames = r.u64();
  v.trimStartFrame = r.u64();
  v.trimEndFrame = r.u64();
  v.decision = r.u8();
  v.exportState = r.u8();
  v.assetId = r.str();
  v.status = r.str();
  const uint8_t room = r.u8();
  v.roomBakeStatus = room & 0x7F;
  v.roomOverride = (room & 0x80) != 0;
  v.roomAnalysisJson = r.str();
  v.batchId = r.str();
  return v;
}

// ---- decode checks ----

namespace {

struct WorkflowRequest {
  uint8_t operation;
  uint64_t handle;
  const std::string& takeId;
  const std::string& taskId;
  const std::string& slotId;
  uint64_t startFrame, endFrame;
  uint32_t sustainMs, crossfadeMs;
  const std::string& curve;
  const std::string& batchId;
};

bool workflowRequestOk(const WorkflowRequest& q) {
  if (q.batchId.empty() == (q.operation == 13)) return false;
  const bool noTake = q.takeId.empty() && q.slotId.empty() && q.handle == 0;
  const bool noDurations = q.sustainMs == 0 && q.crossfadeMs == 0 && q.curve == "equal-power";
  switch (q.operation) {
    case 7: return !q.takeId.empty() && q.handle > 0 && q.startFrame < q.endFrame;
    case 8: return !q.takeId.empty();
    case 9:
      return noTake && !q.taskId.empty() &&
             (q.curve == "linear" || q.curve == "equal-power" || q.curve == "equal-power-log");
    case 10:
    case 11: return noTake && !q.taskId.empty() && noDurations;
    case 12:
    case 13: return noTake && q.taskId.empty() && noDurations;
    case 14:
      return !q.takeId.empty() && q.taskId.empty() && q.slotId.empty() && q.handle == 0 &&
             q.startFrame < q.endFrame && noDurations;
    case 15:
      return noTake && q.taskId.empty() && q.startFrame == 0 && q.endFrame == 0 && noDurations;
    default: return true;
  }
}

template <class M>
bool requestOk(const M& m) {
  return workflowRequestOk({m.operation, m.handle, m.takeId, m.taskId, m.slotId, m.startFrame, m.endFrame,
                            m.sustainDurationMs, m.crossfadeDurationMs, m.crossfadeCurve, m.batchId});
}

template <class M>
bool resultOk(const M& m) {
  if (m.operation == 8) {
    if (m.ok && m.waveformEnvelope.size() != 2 * kFoleyEnvelopeBins) return false;
  } else if (!m.waveformEnvelope.empty()) {
    return false;
  }
  if (m.operation == 13 && m.ok) {
    if (m.takes.empty() || m.takes.front().batchId.empty()) return false;
    for (const auto& take : m.takes)
      if (take.batchId != m.takes.front().batchId) return false;
  }
  return true;
}

bool refsOk(const std::vector<FoleyProgramRefDto>& refs) {
  return std::all_of(refs.begin(), refs.end(), foleyProgramRefOk);
}

}  // namespace

bool checkPayload(const C2S_FoleyWorkflowRequest& m) { return requestOk(m); }
bool checkPayload(const S2C_FoleyWorkflowRequest& m) { return requestOk(m); }
bool checkPayload(const C2S_FoleyWorkflowResult& m) { return resultOk(m); }
bool checkPayload(const S2C_FoleyWorkflowResult& m) { return resultOk(m); }

bool checkPayload(const C2S_FoleyProgramControl& m) {
  if (m.operation == 0 && (m.programKey.empty() || m.refs.empty())) return false;
  return refsOk(m.refs);
}

bool checkPayload(const S2C_FoleyProgramStatus& m) { return refsOk(m.refs); }

bool foleyProgramRefOk(const FoleyProgramRefDto& ref) {
  const size_t idLength = utf16Length(ref.assetId);
  if (idLength < 1 || idLength > 128 || ref.revision == 0 || utf16Length(ref.fileSha256) != 64) return false;
  if (ref.startFrame >= ref.endFrame || ref.fadeFrames > ref.endFrame - ref.startFrame) return false;
  if (ref.fadeMode > 3 || (ref.fadeMode == 0) != (ref.fadeFrames == 0)) return false;
  return ref.loop == (ref.sustainFrames > 0);
}

// ---- helpers ----

std::string foleyTaskKey(std::string_view catalogTaskId) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(catalogTaskId.data()), catalogTaskId.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string key = "task-";
  for (int i = 0; i < 6; ++i) {
    key += hex[digest[i] >> 4];
    key += hex[digest[i] & 15];
  }
  return key;
}

Bytes foleyWaveformEnvelope(const float* interleaved, size_t frames, size_t channels) {
  Bytes out(2 * kFoleyEnvelopeBins, 0);
  if (frames == 0 || channels == 0) return out;
  std::vector<float> lo(kFoleyEnvelopeBins, 0.0f), hi(kFoleyEnvelopeBins, 0.0f);
  std::vector<bool> seen(kFoleyEnvelopeBins, false);
  for (size_t f = 0; f < frames; ++f) {
    const size_t bin = static_cast<size_t>((static_cast<unsigned __int128>(f) * kFoleyEnvelopeBins) / frames);
    for (size_t c = 0; c < channels; ++c) {
      float x = interleaved[f * channels + c];
      x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
      if (!seen[bin]) {
        lo[bin] = hi[bin] = x;
        seen[bin] = true;
      } else {
        lo[bin] = std::min(lo[bin], x);
        hi[bin] = std::max(hi[bin], x);
      }
    }
  }
  for (size_t b = 0; b < kFoleyEnvelopeBins; ++b) {
    out[2 * b] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(lo[b] * 127.0)));
    out[2 * b + 1] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(hi[b] * 127.0)));
  }
  return out;
}

}  // namespace qm::protocol
