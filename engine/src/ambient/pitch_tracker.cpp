#include "ambient/pitch_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm_ambient {

namespace {

constexpr std::int32_t kWindow = 2048;
constexpr std::int32_t kHop = 1024;
constexpr double kMinRms = 0.004;

void sendNote(const PitchTracker::Send& send, std::uint8_t status, std::int32_t note, std::int32_t velocity) {
    const std::uint8_t message[3] = {status, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
    send(message, 3);
}

}  // namespace

void PitchTracker::feed(const float* samples, std::int32_t count, double sampleRate, const Send& send) {
    for (std::int32_t i = 0; i < count; ++i) {
        window_.samples[fill_++] = samples[i];
        if (fill_ < kWindow) continue;
        analyse(sampleRate, send);
        std::memmove(window_.samples, window_.samples + kHop, kHop * sizeof(float));
        fill_ = kHop;
    }
}

void PitchTracker::analyse(double sampleRate, const Send& send) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < kHop; ++i) sum += static_cast<double>(window_.samples[i]) * window_.samples[i];
    const double rms = std::sqrt(sum / kHop);
    std::int32_t note = -1;
    if (rms > kMinRms) {
        const float frequency = ambient::detectPitch(window_, sampleRate);
        if (frequency > 0.0f) {
            const auto n = static_cast<std::int32_t>(std::round(12.0 * std::log2(frequency / 440.0) + 69.0));
            if (n >= 0 && n <= 127) note = n;
        }
    }
    if (note < 0) {
        candidate_ = -1;
        candidateCount_ = 0;
        if (heldNote_ >= 0 && ++silentCount_ >= 3) {
            sendNote(send, 0x80, heldNote_, 0);
            heldNote_ = -1;
        }
        return;
    }
    silentCount_ = 0;
    if (note == heldNote_) {
        candidate_ = -1;
        candidateCount_ = 0;
    } else if (note == candidate_) {
        if (++candidateCount_ >= 2) {
            if (heldNote_ >= 0) sendNote(send, 0x80, heldNote_, 0);
            sendNote(send, 0x90, note, std::clamp(static_cast<std::int32_t>(rms * 508.0), 20, 127));
            heldNote_ = note;
            candidate_ = -1;
            candidateCount_ = 0;
        }
    } else {
        candidate_ = note;
        candidateCount_ = 1;
    }
}

void PitchTracker::release(const Send& send) {
    if (heldNote_ >= 0) sendNote(send, 0x80, heldNote_, 0);
    heldNote_ = -1;
}

}  // namespace qm_ambient
