#pragma once
// The Foley pads: a bank of pads the user plays live, each a grid of nine cells. A pad plays a
// random sample from one numbered folder of the Foley sample root, or a synthetic tone whose
// character follows from the pad and cell, struck once or held. Triggers reach the audio thread
// and finished voices come back through single-producer single-consumer queues.

#include "base/block_queue.h"
#include "storage/sample_library.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace daw {

struct FoleyPad {
    std::string name;
    std::uint8_t folderIndex = 0;  // 0: no folder
    std::string xLabel;
    std::string yLabel;
    std::uint8_t mode = 1;  // 0 sample, 2 held tone, anything else a one-shot tone
};

struct PadTrigger {
    std::uint8_t pad = 0;
    std::uint8_t cell = 0;
    std::uint8_t velocity = 0;
    std::uint8_t mode = 0;
    std::uint32_t sampleId = 0;
    std::uint8_t release = 0;
    // The chosen sample, resolved on the session thread; entries live as long as the pads.
    const SampleEntry* entry = nullptr;
};

struct PadEvent {
    std::uint8_t pad = 0;
    std::uint8_t cell = 0;
};

struct PadVoice {
    bool active = false;
    std::uint8_t pad = 0;
    std::uint8_t cell = 0;
    std::uint64_t startOrder = 0;
    float gain = 0.0f;
    const float* frames = nullptr;
    std::uint64_t frameCount = 0;
    std::int32_t channels = 1;
    std::uint64_t position = 0;
    bool isTone = false;
    bool held = false;
    std::uint32_t hopCounter = 0;
    float phase = 0.0f;
    float frequency = 220.0f;
    float noiseMix = 0.4f;
    float envelope = 0.0f;
    float decay = 0.0f;
    std::uint32_t noiseState = 0x1234567u;
};

class SamplerPads {
public:
    static constexpr std::size_t kVoices = 24;

    SamplerPads();

    // Replaces the list with the nine default pads.
    static std::vector<FoleyPad>& defaults(std::vector<FoleyPad>& pads);

    // Session thread: queues a press (velocity 1..127) or, with velocity 0, the release of a held
    // tone. False for a pad or cell out of range or a full queue.
    bool trigger(std::uint8_t pad, std::uint8_t cell, std::uint8_t velocity);

    // Audio thread: applies the queued triggers and adds the pads' stereo output. Never locks or allocates.
    void process(float* left, float* right, std::uint32_t frames, double rate) noexcept;

    // Session thread: the next finished voice, if any.
    bool nextEvent(PadEvent& event) { return events_.tryDequeue(event); }

    std::vector<FoleyPad>& pads() { return pads_; }
    const std::array<PadVoice, kVoices>& voices() const { return voices_; }
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    // The library of the samples imported at the given rate.
    const SampleLibrary* library(std::uint32_t rate) const;

private:
    friend struct FoleySampleRoot;
    struct FolderSample {
        std::string name;
        std::uint32_t sampleId = 0;
        const SampleEntry* entry = nullptr;
    };

    PadVoice& takeVoice() noexcept;
    // Takes a voice and resets it for the trigger's pad, cell and velocity.
    PadVoice& startVoice(const PadTrigger& t) noexcept;
    void startTone(const PadTrigger& t, double rate) noexcept;
    void endVoice(PadVoice& voice) noexcept;

    std::vector<FoleyPad> pads_;
    // One library per import rate: a rescan after a rate change converts the files again.
    std::map<std::uint32_t, std::unique_ptr<SampleLibrary>> libraries_;
    std::unordered_map<std::uint8_t, std::vector<FolderSample>> folders_;
    std::mt19937 random_;
    BlockQueue<PadTrigger> triggers_{256};
    BlockQueue<PadEvent> events_{256};
    std::array<PadVoice, kVoices> voices_{};
    std::uint64_t voiceCounter_ = 0;
    std::atomic<double> sampleRate_{48000.0};
};

struct FoleySampleRoot {
    // (folder index, file names in order), one per non-empty folder.
    using Index = std::vector<std::pair<std::uint8_t, std::vector<std::string>>>;

    // Rebuilds the pads' folders from the subfolders 1..9 of `root`, importing their WAV files at
    // `rate`. A missing root gives an empty index and `error`; files that fail to import are left out.
    // Throws std::filesystem::filesystem_error when a folder listing fails midway.
    static void scan(SamplerPads& pads, Index& result, const std::string& root, double rate, std::string& error);
};

}  // namespace daw
