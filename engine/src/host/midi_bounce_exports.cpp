// The exported offline MIDI bounce: the render runs on a thread with a large stack while the
// caller waits; errors and warnings are texts of the calling thread.

#include "base/qm_export.h"
#include "host/export_frame.h"
#include "host/qm_midi.h"
#include "instruments/midi_bounce.h"
#include "plugins/vst3_instance.h"

#include <exception>
#include <string>
#include <vector>

namespace {

thread_local std::string midiLastError;
thread_local std::string bounceWarnings;

// A strip effect as a VST 3 plug-in in offline processing mode.
class Vst3OfflineEffect final : public OfflineEffect {
public:
    Vst3OfflineEffect(daw::Vst3InstanceHandle instance, std::int32_t maxBlock)
        : instance_(std::move(instance)), left_(static_cast<std::size_t>(maxBlock)), right_(left_.size()) {}

    void process(float* left, float* right, std::int32_t frames) override {
        const float* in[2] = {left, right};
        float* out[2] = {left_.data(), right_.data()};
        instance_->process(in, out, frames);
        std::copy_n(left_.begin(), frames, left);
        std::copy_n(right_.begin(), frames, right);
    }
    std::uint32_t latencySamples() const override { return latency_; }
    std::uint32_t latency_ = 0;

private:
    daw::Vst3InstanceHandle instance_;
    std::vector<float> left_, right_;
};

// Strip effects load only as regular bundles from the VST 3 folders.
std::unique_ptr<OfflineEffect> loadVst3Effect(const StripFxSlot& slot, double rate, std::int32_t maxBlock,
                                              std::string& reason) {
    if (!isAllowedEffectModule(slot.path, {})) {
        reason = "the plug-in is not a .vst3 bundle in a VST 3 folder";
        return nullptr;
    }
    daw::Vst3InstanceHandle instance(daw::Vst3Instance::load(slot.path, reason));
    if (!instance) return nullptr;
    if (!slot.state.empty() && !instance->setState(slot.state)) {
        reason = "its saved state was refused";
        return nullptr;
    }
    if (!instance->setupProcessing(2, 2, rate, maxBlock, &reason) || !instance->setProcessingMode(true, reason))
        return nullptr;
    const std::uint32_t latency = instance->latencySamples();
    auto effect = std::make_unique<Vst3OfflineEffect>(std::move(instance), maxBlock);
    effect->latency_ = latency;
    return effect;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

QM_EXPORT const char* qm_midi_last_error(void) { return midiLastError.c_str(); }

QM_EXPORT const char* qm_midi_bounce_warnings(void) { return bounceWarnings.c_str(); }

QM_EXPORT double qm_midi_bounce_progress(void) {
    return bounceProgressPermille().load(std::memory_order_relaxed) * 0.001;
}

QM_EXPORT void qm_midi_bounce_cancel(void) { bounceCancelRequested().store(true); }

QM_EXPORT void qm_midi_bounce_reset(void) {
    bounceCancelRequested().store(false);
    bounceProgressPermille().store(0);
}

QM_EXPORT int32_t qm_midi_bounce_wav(const char* project_json, int32_t preset, double sample_rate,
                                     double start_seconds, double end_seconds, double tail_seconds, const char* path,
                                     double* out_seconds, float* out_peak) {
    try {
        midiLastError.clear();
        bounceWarnings.clear();
        if (project_json == nullptr || path == nullptr || *path == '\0') {
            midiLastError = "missing argument";
            return QM_ENGINE_BAD_ARGUMENT;
        }
        BounceRequest request;
        request.projectText = project_json;
        request.preset = preset;
        request.sampleRate = sample_rate;
        request.start = start_seconds;
        request.end = end_seconds;
        request.tail = tail_seconds;
        request.path = path;
        request.effectLoader = &loadVst3Effect;
        BounceResult result;
        engine_host::runOnLargeStack([&] { bounceMidiProjectToWav(result, request); });
        bounceWarnings = joinLines(result.warnings);
        if (!result.ok) {
            midiLastError = result.error;
            return QM_ENGINE_BAD_ARGUMENT;
        }
        if (out_seconds != nullptr) *out_seconds = result.seconds;
        if (out_peak != nullptr) *out_peak = result.peak;
        return QM_ENGINE_OK;
    } catch (const std::exception& e) {
        midiLastError = e.what();
    } catch (...) {
        midiLastError = "unknown error";
    }
    return QM_ENGINE_CAUGHT_FAILURE;
}
