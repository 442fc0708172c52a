#pragma once
// The ambience bed: a looped sound under the session that the audio thread plays into the
// ambience mix, changing beds with a fade-out, a gap of silence and a fade-in. Beds are sources
// of the engine's sample library; the library keeps them alive, the queue carries pointers only.

#include "base/block_queue.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace daw {

struct SampleEntry;

class AmbienceBedPlayer {
public:
    // Seconds taken from the recording preferences when a transition starts.
    struct Timing {
        double fadeOut = 3.0;
        double gap = 2.0;
        double fadeIn = 3.0;
        double loopCrossfade = 5.0;
    };

    AmbienceBedPlayer() : transitions_(256) {}

    // Session thread: queues a change of bed (null: silence); false when the queue is full.
    bool queue(const SampleEntry* bed) { return transitions_.tryEnqueue(Entry{bed}); }

    // Audio thread: adds nothing, writes `frames` interleaved stereo frames of the bed at `rate`.
    void render(float* stereo, std::int32_t frames, double rate, const Timing& timing) noexcept;

    // The bed playing now (audio thread's view; for tests after blocks ran).
    const SampleEntry* current() const noexcept { return current_.load(std::memory_order_acquire); }
    bool transitioning() const noexcept { return transitioning_; }

    // One looped sample of a bed of F frames at position p (bed frames), channel c.
    static float loopSample(const SampleEntry& bed, double position, std::int32_t channel, double crossfadeFrames) noexcept;

private:
    struct Entry {
        const SampleEntry* bed = nullptr;
    };
    void prefetch(const SampleEntry* bed, double position, double length, double crossfadeFrames) noexcept;

    BlockQueue<Entry> transitions_;
    std::atomic<const SampleEntry*> current_{nullptr};
    const SampleEntry* next_ = nullptr;
    double position_ = 0.0;
    bool transitioning_ = false;
    double clock_ = 0.0;
    Timing timing_;
};

}  // namespace daw
