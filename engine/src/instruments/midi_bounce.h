#pragma once
// Offline bounce of a MIDI project to a 16-bit stereo WAV file with the built-in instruments,
// faster than real time, through the strip effects the project carries. One bounce runs at a
// time in the process; its progress and cancel flag are shared.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct BounceResult {
    bool ok = false;
    std::string error;
    std::int64_t frames = 0;
    double seconds = 0.0;
    float peak = 0.0f;
    bool cancelled = false;
    std::vector<std::string> warnings;
};

// Progress in thousandths and the cancel request of the running bounce.
std::atomic<std::int32_t>& bounceProgressPermille();
std::atomic<bool>& bounceCancelRequested();

namespace quillmere::midi {

// The effect stage an offline render feeds block by block.
class BounceFxStage {
public:
    virtual ~BounceFxStage() = default;
    virtual void process(float* left, float* right, std::int32_t frames) = 0;
    // Frames the render drops from the start of its output.
    virtual std::uint32_t latencyCompensation() const = 0;
    // Frames of the whole chain; -1 when an effect does not report it.
    virtual std::int64_t latency() const = 0;
    virtual void collectWarnings(std::vector<std::string>& warnings) const = 0;
};

}  // namespace quillmere::midi

struct StripFxSlot {
    std::string path;
    std::string name;
    bool on = true;
    std::vector<std::uint8_t> state;
};

// One loaded effect of an offline stage: processes a stereo block in place.
class OfflineEffect {
public:
    virtual ~OfflineEffect() = default;
    virtual void process(float* left, float* right, std::int32_t frames) = 0;
    virtual std::uint32_t latencySamples() const = 0;
};

// Loads one strip effect for an offline render; null with the reason when it cannot.
using OfflineEffectLoader = std::function<std::unique_ptr<OfflineEffect>(const StripFxSlot& slot, double sampleRate,
                                                                          std::int32_t maxBlock, std::string& reason)>;

struct StripFx {
    bool bypass = false;
    std::vector<StripFxSlot> slots;

    // Reads the project's "stripFx" member; true when at least one slot was read.
    static bool fromJson(const std::string& projectText, StripFx& strip);
    // The stage of the active slots that load, or null when the strip adds nothing. Each slot that
    // fails to load adds "VST3 effect <name> not applied: <reason>" to the warnings.
    static std::unique_ptr<quillmere::midi::BounceFxStage> apply(const StripFx& strip, double sampleRate,
                                                                 std::int32_t maxBlock,
                                                                 std::vector<std::string>& warnings,
                                                                 const OfflineEffectLoader& loader);
};

std::vector<std::uint8_t> decodeBase64Lenient(const std::string& text);

// The default loader's folder rule: a regular ".vst3" bundle inside ~/.vst3, /usr/lib/vst3,
// /usr/local/lib/vst3 or one of `scanFolders`.
bool isAllowedEffectModule(const std::string& path, const std::vector<std::string>& scanFolders);

struct BounceRequest {
    std::string projectText;
    std::int32_t preset = 0;
    double sampleRate = 48000.0;
    double start = 0.0, end = 0.0, tail = 0.0;
    std::string path;
    // How strip effects load; without one every active strip effect is reported as not applied.
    OfflineEffectLoader effectLoader;
};

// Renders the request into `result`. The file appears under its name only when complete: it is
// written beside the target under a temporary name and renamed over it at the end; a failure or a
// cancel removes only the temporary, so an existing file survives. Waits for a running bounce.
void bounceMidiProjectToWav(BounceResult& result, const BounceRequest& request);
