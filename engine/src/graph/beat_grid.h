#pragma once
// What the metronome needs of the engine's tempo map (the beat grid) and of the click sounds.
// The MIDI area's tempo map and click bank implement these (directly or through a thin adapter).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace daw {

struct BeatEvent {
    std::int64_t samplePosition = 0;  // tick time × sample rate, rounded
    std::int64_t tick = 0;            // 960 ticks per quarter note
    std::uint8_t kind = 0;            // 0 accent, 1 beat, 2 subdivision
    bool countIn = false;
};

struct BeatQuery {
    std::int32_t subdivision = 1;
    std::int32_t countInBars = 0;
    std::int64_t targetTick = 0;
};

class TempoGrid {
public:
    virtual ~TempoGrid() = default;
    // Control side only: a whole copy, published to the audio thread.
    virtual std::unique_ptr<TempoGrid> clone() const = 0;
    virtual std::int64_t tickAtSeconds(double seconds) const = 0;
    virtual double secondsAtTick(std::int64_t tick) const = 0;
    // Audio thread: the count-in beats (when countInBars >= 1) and then the regular beats with their
    // subdivisions in [firstSample, endSample), earliest first, at most `capacity`; sets *ranOut when
    // it stopped at the capacity. Never allocates or fails.
    virtual std::size_t beatsInBlock(double sampleRate, std::int64_t firstSample, std::int64_t endSample,
                                     const BeatQuery& query, BeatEvent* out, std::size_t capacity,
                                     bool* ranOut) const = 0;
};

class ClickBank {
public:
    virtual ~ClickBank() = default;
    // Builds the click sounds for the rate and frees every voice (not on the audio thread).
    virtual void synthesise(double sampleRate) = 0;
    // Audio thread: rings on the busy voices, then starts a voice for every event inside
    // [blockStart, blockStart + frames), adding volume × kind gain × sound into the channels.
    virtual void render(const BeatEvent* events, std::size_t count, std::int64_t blockStart, float* const* channels,
                        std::int32_t channelCount, std::int32_t frames, float volume) = 0;
    virtual void silence() = 0;
};

}  // namespace daw
