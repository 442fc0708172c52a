#include "midi/click_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

struct ClickShape {
    double frequency;
    double milliseconds;
    double amplitude;
};

constexpr ClickShape kShapes[3] = {{1760.0, 35.0, 0.9}, {1175.0, 30.0, 0.8}, {880.0, 20.0, 0.6}};

}  // namespace

void ClickBank::synthesise(double rate) {
    for (int s = 0; s < 3; ++s) {
        const auto& shape = kShapes[s];
        double nReal = shape.milliseconds * 0.001 * rate;
        if (!(nReal >= 8.0)) nReal = 8.0;
        const auto n = static_cast<std::size_t>(std::min(nReal, 1.0e8));
        const double attack = std::max(rate * 0.0008, 1.0);
        auto& out = sounds_[s];
        out.assign(n, 0.0f);
        for (std::size_t j = 0; j < n; ++j) {
            const double jd = double(j);
            const double v = std::exp(-6.0 * jd / double(n)) * std::min(jd / attack, 1.0) *
                             std::sin(2.0 * std::numbers::pi * shape.frequency * jd / rate) * shape.amplitude;
            out[j] = static_cast<float>(v);
        }
        out[n - 1] = 0.0f;
    }
    stopAll();
}

void ClickBank::stopAll() {
    for (auto& v : voices_) v = ClickVoice{};
}

int ClickBank::activeVoices() const {
    return int(std::count_if(voices_.begin(), voices_.end(), [](const ClickVoice& v) { return v.sound >= 0; }));
}

void ClickBank::mixVoice(ClickVoice& voice, float* const* channels, int channelCount, int offset, int frames,
                         float masterGain) {
    if (voice.sound < 0) return;
    const auto& snd = sounds_[voice.sound];
    const float g = masterGain * voice.gain;
    const uint64_t left = snd.size() - std::min<uint64_t>(voice.position, snd.size());
    const int m = int(std::min<uint64_t>(uint64_t(frames - offset), left));
    const float* src = snd.data() + voice.position;
    for (int c = 0; c < channelCount; ++c) {
        float* dst = channels[c] + offset;
        for (int j = 0; j < m; ++j) dst[j] += g * src[j];
    }
    voice.position += uint64_t(m);
    if (voice.position >= snd.size()) voice = ClickVoice{};
}

void ClickBank::mixBlock(const BeatTick* entries, int count, int64_t blockStart, float* const* channels,
                         int channelCount, int frames, float masterGain) {
    if (frames <= 0 || channelCount <= 0) return;
    for (auto& v : voices_)
        if (v.sound >= 0) mixVoice(v, channels, channelCount, 0, frames, masterGain);
    for (int i = 0; i < count; ++i) {
        const BeatTick& e = entries[i];
        const int64_t d = e.samplePosition - blockStart;
        if (d < 0 || d >= frames || e.kind >= 3 || sounds_[e.kind].empty()) continue;
        for (auto& v : voices_) {
            if (v.sound >= 0) continue;
            v = ClickVoice{e.kind, 0, soundGains[e.kind]};
            mixVoice(v, channels, channelCount, int(d), frames, masterGain);
            break;
        }
    }
}
