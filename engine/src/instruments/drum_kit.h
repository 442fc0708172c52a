#pragma once
// The built-in drum kit: synthesised General MIDI drum sounds for notes 35..81, overridden by user
// samples in 128 note slots (sampler pads) and 16 pad slots (step-sequencer pads). Samples are
// loaded on control threads and swapped into the slots without locks; a replaced sample is freed
// only after the audio thread can no longer read it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PadSample {
    std::vector<float> samples;  // mono
    double sampleRate = 48000.0;
    float gain = 1.0f;
    float tune = 0.0f;
    std::uint8_t choke = 0;  // 0 none, 1..8
    bool gate = false;       // a note off fades the sample out
    std::int32_t note = -1;  // the note a pad sample answers to; -1 for note-slot samples
};

class DrumKit {
public:
    static constexpr int kVoices = 24;
    static constexpr int kNoteSlots = 128;
    static constexpr int kPadSlots = 16;
    static constexpr std::size_t kRetiredLimit = 64;

    DrumKit() = default;
    ~DrumKit() = default;
    DrumKit(const DrumKit&) = delete;
    DrumKit& operator=(const DrumKit&) = delete;

    // Control thread while the audio thread does not render the kit.
    void setSampleRate(double rate);
    double sampleRate() const { return sampleRate_; }

    // Audio thread.
    void noteOn(int note, float velocity, int padIndex);
    void noteOff(int note, int padIndex);
    void render(float* left, float* right, int frames);
    void stopAll();
    bool anySounding() const;
    int activeVoices() const;

    // Control threads, one at a time.
    bool loadNoteSample(int note, const std::string& path, float gainDb, float tune, int choke, std::string& error);
    bool loadPadSample(int padIndex, int note, const std::string& path, float gainDb, float tune, int choke, bool gate,
                       std::string& error);
    void clearNoteSample(int note);
    void clearPadSample(int padIndex);
    // The sample in a slot (nullptr when empty); for inspection from the control thread.
    const PadSample* noteSample(int note) const;
    const PadSample* padSample(int padIndex) const;
    std::size_t retiredCount() const { return retired_.size(); }

    static bool readSampleFile(const std::string& path, std::vector<float>& samples, double& rate, std::string& error);

private:
    struct Voice {
        bool active = false;
        std::uint8_t kind = 0;  // 0 kick, 1 snare, 2 side stick, 3 clap, 4 tom/tone, 5 hi-hat, 6 cymbal, 7 cowbell, 8 maracas, 9 sample
        std::uint8_t note = 0;
        std::uint32_t rendered = 0;
        std::uint32_t age = 0;
        float velocity = 0.0f;
        float amplitude = 1.0f;
        float decay = 1.0f;
        float toneLevel = 0.0f, toneDecay = 1.0f;
        float frequency = 0.0f, endFrequency = 0.0f, glide = 0.0f;
        float phase = 0.0f;
        float phase2 = 0.0f;
        float lp = 0.0f, filter = 0.0f;
        std::uint32_t noise = 0;
        float bell = 0.0f;
        const PadSample* sample = nullptr;
        double position = 0.0;
        double step = 1.0;
        std::uint8_t choke = 0;
        std::int8_t pad = -1;
        std::uint32_t fadeRemaining = 0, fadeLength = 0;
    };
    enum Slot : int { kNoteSlotBase = 0, kPadSlotBase = kNoteSlots };

    bool loadSample(int slot, std::unique_ptr<PadSample> sample, const std::string& path, float gainDb, float tune,
                    int choke, std::string& error);
    void installSample(int slot, std::unique_ptr<PadSample> sample);
    float renderVoice(Voice& v);
    void startFade(Voice& v) const;

    std::array<Voice, kVoices> voices_{};
    std::array<std::atomic<const PadSample*>, kNoteSlots + kPadSlots> slots_{};
    std::vector<std::unique_ptr<PadSample>> installed_;
    std::vector<std::pair<std::unique_ptr<PadSample>, std::uint32_t>> retired_;
    std::atomic<std::uint32_t> renderCount_{0};
    double sampleRate_ = 48000.0;
    std::uint32_t ageCounter_ = 0;
};
