// Whole-record checks that decoders and validating encoders run once the layout has been
// read or before it is written. Each is a pure function of its record.

#include "net/messages.h"

#include <string_view>

namespace daw::wire {
namespace {

bool isNonEmptyIdentifier(std::string_view text) { return !text.empty() && isIdentifier(text); }

bool isCrossfadeCurve(std::string_view curve) {
    return curve == "linear" || curve == "equal-power" || curve == "equal-power-log";
}

FoleyWorkflowTakeDto takeOfResult(const FoleyWorkflowResultRecord& in) {
    FoleyWorkflowTakeDto take;
    take.handle = in.takeHandle;
    take.takeId = in.takeId;
    take.taskId = in.taskId;
    take.slotId = in.slotId;
    take.sampleRate = in.sampleRate;
    take.channels = in.channels;
    take.frames = in.frames;
    take.trimStartFrame = in.trimStartFrame;
    take.trimEndFrame = in.trimEndFrame;
    take.decision = in.decision;
    take.exportState = in.exportState;
    take.assetId = in.assetId;
    take.status = in.takeStatus;
    take.roomOverride = in.takeRoomOverride;
    take.roomBakeStatus = in.takeRoomBakeStatus;
    take.roomAnalysisJson = in.takeRoomAnalysisJson;
    take.batchId = in.takeBatchId;
    return take;
}

}  // namespace

// ---- app-to-engine messages ---------------------------------------------------------------

bool checkLiveSessionArchive(const C2S_LiveSessionArchive& in) { return in.json.size() <= 4194304; }

// A MIDI project document of at most 8 MiB.
bool checkSetMidiProject(const C2S_SetMidiProject& in) { return in.json.size() <= 8u * 1024u * 1024u; }

// Live MIDI: op 0 note on, 1 note off, 2 panic, 3 preset; channel 0..15; note and value 0..127.
bool checkMidiLive(const C2S_MidiLive& in) { return in.op <= 3 && in.channel <= 15 && in.note <= 127 && in.value <= 127; }

bool checkServerSessionToken(const C2S_SetServerSessionToken& in) {
    if (in.token.size() > 256) return false;
    for (const char ch : in.token) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x21 || b > 0x7E) return false;
    }
    return true;
}

bool checkFoleyProgramAssetBegin(const C2S_FoleyProgramAssetBegin& in) {
    if (!isNonEmptyIdentifier(in.assetId) || in.revision == 0) return false;
    if (!isLowercaseDigest(in.fileSha256) || !isLowercaseDigest(in.pcmSha256)) return false;
    if (in.sampleRate - 8000u > 184000u) return false;                       // 8000..192000
    if (static_cast<std::uint8_t>(in.channels - 1u) > 1u) return false;      // 1 or 2
    // 32 MiB of float samples at most.
    return in.frames != 0 && in.frames <= 33554432u / (in.channels * 4u);
}

bool checkFoleyProgramAssetChunk(const C2S_FoleyProgramAssetChunk& in) {
    return isNonEmptyIdentifier(in.assetId) && in.revision != 0 && isLowercaseDigest(in.fileSha256) &&
           !in.pcmFloat32.empty() && in.pcmFloat32.size() <= 131072 && in.pcmFloat32.size() % 4 == 0;
}

bool checkFoleyProgramControl(const C2S_FoleyProgramControl& in) {
    if (in.operation > 2 || in.operationId == 0 || !isIdentifier(in.programKey)) return false;
    if (in.refs.size() > 128) return false;
    if (in.operation == 0 && (in.programKey.empty() || in.refs.empty())) return false;
    for (const auto& ref : in.refs) {
        if (!validateFoleyProgramRef(ref)) return false;
    }
    return true;
}

bool checkFoleySourceTakeStart(const C2S_FoleySourceTakeStart& in) {
    return in.batchCount <= 12 && in.captureStyle <= 1 && in.segmentationPreset <= 3;
}

bool checkFoleySourceTakeControl(const C2S_FoleySourceTakeControl& in) { return in.operation <= 4; }

// ---- foley records shared by both directions ----------------------------------------------

bool validateFoleyProgramRef(const FoleyProgramRefDto& in) {
    if (!isNonEmptyIdentifier(in.assetId) || in.revision == 0 || !isLowercaseDigest(in.fileSha256)) return false;
    if (in.startFrame >= in.endFrame) return false;
    if (in.fadeFrames > in.endFrame - in.startFrame) return false;
    if (in.fadeMode > 3 || (in.fadeMode == 0) != (in.fadeFrames == 0)) return false;
    return in.loop == (in.sustainFrames != 0);
}

bool validateFoleyWorkflowTake(const FoleyWorkflowTakeDto& in) {
    return isIdentifier(in.takeId) && isIdentifier(in.taskId) && isIdentifier(in.slotId) &&
           isIdentifier(in.assetId) && isIdentifier(in.batchId) && isSeparatorFree(in.status, 512) &&
           isSeparatorFree(in.roomAnalysisJson, 512) && in.roomBakeStatus <= 2 && in.decision <= 2 &&
           in.exportState <= 2 && in.trimStartFrame <= in.trimEndFrame && in.trimEndFrame <= in.frames;
}

bool validateFoleyWorkflowRequest(const FoleyWorkflowRequestRecord& in) {
    const unsigned op = in.operation;
    if (op > 15) return false;
    if (in.explicitRoomOverride && op != 5 && op != 6) return false;
    if (!isIdentifier(in.takeId) || !isIdentifier(in.taskId) || !isIdentifier(in.slotId) ||
        !isIdentifier(in.batchId)) {
        return false;
    }
    if (!isIdentifier(in.presetId) || in.presetId.size() > 64) return false;
    if (!isIdentifier(in.crossfadeCurve) || in.crossfadeCurve.size() > 32) return false;
    if (in.sustainDurationMs > 600000 || in.crossfadeDurationMs > 30000) return false;
    const bool hasRange = in.startFrame < in.endFrame;
    if (op == 7 && (in.takeId.empty() || in.handle == 0 || !hasRange)) return false;
    if (op == 8 && in.takeId.empty()) return false;
    if (op == 14 &&
        (in.takeId.empty() || !in.taskId.empty() || !in.slotId.empty() || in.handle != 0 || !hasRange)) {
        return false;
    }
    if (op == 15 && (!in.takeId.empty() || !in.taskId.empty() || !in.slotId.empty() || in.handle != 0 ||
                     in.startFrame != 0 || in.endFrame != 0)) {
        return false;
    }
    if (op >= 9 && op <= 13) {
        if (!in.takeId.empty() || !in.slotId.empty() || in.handle != 0) return false;
        const bool needsTask = op <= 11;
        if (needsTask == in.taskId.empty()) return false;
        if (!isCrossfadeCurve(in.crossfadeCurve)) return false;
    }
    if (op >= 10 && (in.sustainDurationMs != 0 || in.crossfadeDurationMs != 0 || in.crossfadeCurve != "equal-power")) {
        return false;
    }
    return in.batchId.empty() == (op != 13);
}

bool validateFoleyWorkflowResult(const FoleyWorkflowResultRecord& in) {
    if (in.operation > 15 || in.progressPercent > 100 || in.takes.size() > 64) return false;
    const std::size_t envelope = in.waveformEnvelope.size();
    if (envelope != 0 && envelope != 1024) return false;
    if (envelope != 0 && in.operation != 8) return false;
    if (in.operation == 8 && in.ok && envelope != 1024) return false;
    if (!isSeparatorFree(in.status, 512) || !isSeparatorFree(in.error, 2048) ||
        !isSeparatorFree(in.programReadinessJson, 32768)) {
        return false;
    }
    if (in.operation == 13 && in.ok) {
        if (in.takes.empty() || in.takes.front().batchId.empty()) return false;
        for (const auto& take : in.takes) {
            if (take.batchId != in.takes.front().batchId) return false;
        }
    }
    if (!validateFoleyWorkflowTake(takeOfResult(in))) return false;
    for (const auto& take : in.takes) {
        if (!validateFoleyWorkflowTake(take)) return false;
    }
    return true;
}

// ---- engine-to-app foley messages ---------------------------------------------------------

bool validateFoleyProgramAssetResult(const S2C_FoleyProgramAssetResult& in) {
    return isIdentifier(in.assetId) && in.fileSha256.size() <= 64 && isSeparatorFree(in.error, 2048);
}

bool validateFoleyProgramStatus(const S2C_FoleyProgramStatus& in) {
    if (in.operationId == 0 || !isIdentifier(in.programKey) || in.state > 4 || in.refs.size() > 128) return false;
    if (!isSeparatorFree(in.error, 2048) || in.completedFrames > in.totalFrames) return false;
    for (const auto& ref : in.refs) {
        if (!validateFoleyProgramRef(ref)) return false;
    }
    return true;
}

bool validateFoleySourceTakeResult(const S2C_FoleySourceTakeResult& in) {
    return in.take.batchCount <= 12 && in.take.captureStyle <= 1 && in.take.segmentationPreset <= 3 &&
           in.takes.size() <= 128;
}

}  // namespace daw::wire
