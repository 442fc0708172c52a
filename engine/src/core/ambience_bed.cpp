#include "core/ambience_bed.h"

#include "storage/sample_library.h"

#include <algorithm>
#include <cmath>

namespace daw {

namespace {

constexpr std::uint64_t kPage = 65536;

// Linear interpolation between frames floor(x) and floor(x) + 1, both wrapped into the bed.
float interpolated(const SampleEntry& bed, double x, std::int32_t channel) noexcept {
    const std::uint64_t frames = bed.frames();
    if (frames == 0) return 0.0f;
    const std::int32_t c = std::min(channel, bed.channels - 1);
    const double base = std::floor(x);
    const auto i = static_cast<std::uint64_t>(base) % frames;
    const std::uint64_t j = (i + 1) % frames;
    const double t = x - base;
    const float a = sampleAt(bed, i, c), b = sampleAt(bed, j, c);
    return static_cast<float>(a + (b - a) * t);
}

double crossfadeOf(const SampleEntry& bed, double crossfadeFrames) {
    return std::min(crossfadeFrames, static_cast<double>(bed.frames()) / 2);
}

void requestWindow(const SampleEntry& bed, double start, double length) noexcept {
    const auto frames = bed.frames();
    const auto from = static_cast<std::uint64_t>(std::max(0.0, start));
    const auto to = std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(std::max(0.0, start + length)) + kPage + 2);
    if (from < to) bed.stream->requestAhead(from, to);
    if (static_cast<std::uint64_t>(std::max(0.0, start + length)) + kPage + 2 >= frames)
        bed.stream->requestAhead(0, std::min<std::uint64_t>(frames, kPage));
}

}  // namespace

float AmbienceBedPlayer::loopSample(const SampleEntry& bed, double p, std::int32_t channel, double crossfadeFrames) noexcept {
    const double F = static_cast<double>(bed.frames());
    if (F <= 0) return 0.0f;
    const double X = crossfadeOf(bed, crossfadeFrames);
    if (F - X > 0 && X > 0) {
        const double q = std::fmod(p, F - X);
        float s = interpolated(bed, X + q, channel);
        if (q >= F - 2 * X) {
            const double t = (q - (F - 2 * X)) / X;
            s = static_cast<float>(t * interpolated(bed, q - (F - 2 * X), channel) + (1.0 - t) * s);
        }
        return s;
    }
    return interpolated(bed, std::fmod(p, F), channel);
}

void AmbienceBedPlayer::prefetch(const SampleEntry* bed, double p, double n, double crossfadeFrames) noexcept {
    if (bed == nullptr || !bed->stream) return;
    const double F = static_cast<double>(bed->frames());
    if (F <= 0) return;
    const double X = crossfadeOf(*bed, crossfadeFrames);
    const double L = F - X;
    if (X > 0 && L > 0) {
        const double q = std::fmod(p, L);
        requestWindow(*bed, X + q, std::min(L - q, n));
        if (q + n >= L) requestWindow(*bed, X, q + n - L);
        if (q + n >= L - X) requestWindow(*bed, std::max(L - X, q) - (L - X), n);
        if (q + n >= L) requestWindow(*bed, 0, q + n - L);
    } else {
        requestWindow(*bed, std::fmod(p, F), n);
    }
}

void AmbienceBedPlayer::render(float* stereo, std::int32_t frames, double rate, const Timing& timing) noexcept {
    if (frames <= 0) return;
    std::fill_n(stereo, 2 * static_cast<std::size_t>(frames), 0.0f);
    if (!(rate > 0.0)) return;
    const SampleEntry* current = current_.load(std::memory_order_relaxed);
    const auto crossfadeFrames = [&](const SampleEntry* bed) { return timing_.loopCrossfade * bed->sampleRate; };
    if (current != nullptr)
        prefetch(current, position_, frames * static_cast<double>(current->sampleRate) / rate, crossfadeFrames(current));
    if (transitioning_ && next_ != nullptr && next_ != current)
        prefetch(next_, 0, frames * static_cast<double>(next_->sampleRate) / rate, crossfadeFrames(next_));

    for (std::int32_t i = 0; i < frames; ++i) {
        if (!transitioning_) {
            Entry entry;
            if (transitions_.tryDequeue(entry)) {
                next_ = entry.bed;
                transitioning_ = true;
                clock_ = 0.0;
                timing_ = timing;
                if (next_ != nullptr)
                    prefetch(next_, 0, frames * static_cast<double>(next_->sampleRate) / rate, crossfadeFrames(next_));
            }
        }
        double g = 1.0;
        if (transitioning_) {
            if (clock_ < timing_.fadeOut) {
                g = 1.0 - clock_ / timing_.fadeOut;
            } else if (clock_ < timing_.fadeOut + timing_.gap) {
                g = 0.0;
            } else {
                if (next_ != current) {
                    current = next_;
                    current_.store(current, std::memory_order_release);
                    position_ = 0.0;
                }
                g = timing_.fadeIn > 0.0 ? std::clamp((clock_ - timing_.fadeOut - timing_.gap) / timing_.fadeIn, 0.0, 1.0) : 1.0;
            }
        }
        if (current != nullptr && current->frames() > 0) {
            const double x = crossfadeFrames(current);
            stereo[2 * i] = static_cast<float>(g * loopSample(*current, position_, 0, x));
            stereo[2 * i + 1] = static_cast<float>(g * loopSample(*current, position_, 1, x));
            position_ += static_cast<double>(current->sampleRate) / rate;
        }
        if (transitioning_) {
            clock_ += 1.0 / rate;
            if (clock_ + 1e-9 >= timing_.fadeOut + timing_.gap + timing_.fadeIn) {
                if (next_ != current) {
                    current = next_;
                    current_.store(current, std::memory_order_release);
                    position_ = 0.0;
                }
                transitioning_ = false;
            }
        }
    }
}

}  // namespace daw
