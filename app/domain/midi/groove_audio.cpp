#include "midi/groove_audio.h"

#include "midi/midi_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm::midi {

namespace {

std::uint32_t u16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

double sampleAt(const std::uint8_t* p, unsigned bits, unsigned formatTag) {
    switch (bits) {
    case 16: return static_cast<std::int16_t>(u16(p)) / 32768.0;
    case 24: {
        std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        if (v & 0x800000) v -= 0x1000000;
        return v / 8388608.0;
    }
    default: {
        const std::uint32_t raw = u32(p);
        if (formatTag == 3) {
            float f;
            std::memcpy(&f, &raw, sizeof f);
            return f;
        }
        return static_cast<std::int32_t>(raw) / 2147483648.0;
    }
    }
}

}  // namespace

std::optional<std::pair<int, std::vector<float>>> readWavMono(const std::vector<std::uint8_t>& bytes) {
    const std::size_t size = bytes.size();
    if (size < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) return std::nullopt;
    unsigned formatTag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::uint8_t* header = bytes.data() + pos;
        const std::uint32_t chunkSize = u32(header + 4);
        const std::size_t data = pos + 8;
        if (std::memcmp(header, "fmt ", 4) == 0 && data + 16 <= size) {
            formatTag = u16(bytes.data() + data);
            channels = u16(bytes.data() + data + 2);
            rate = u32(bytes.data() + data + 4);
            bits = u16(bytes.data() + data + 14);
        } else if (std::memcmp(header, "data", 4) == 0) {
            const unsigned bytesPerSample = bits / 8;
            if (channels == 0 || rate == 0 || bytesPerSample < 2) return std::nullopt;
            if (bits != 16 && bits != 24 && bits != 32) return std::nullopt;
            const std::size_t usable = std::min<std::size_t>(chunkSize, size - data);
            const std::size_t frameBytes = static_cast<std::size_t>(channels) * bytesPerSample;
            const std::size_t frames = usable / frameBytes;
            std::vector<float> out(frames);
            const std::uint8_t* p = bytes.data() + data;
            for (std::size_t f = 0; f < frames; ++f) {
                double sum = 0;
                for (unsigned c = 0; c < channels; ++c) sum += sampleAt(p + f * frameBytes + c * bytesPerSample, bits, formatTag);
                out[f] = static_cast<float>(sum / channels);
            }
            if (rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return std::nullopt;
            return std::make_pair(static_cast<int>(rate), std::move(out));
        }
        const std::size_t next = data + static_cast<std::size_t>(chunkSize) + (chunkSize & 1);
        if (next <= pos) break;
        pos = next;
    }
    return std::nullopt;
}

std::vector<Onset> detectOnsets(const std::vector<float>& samples, int sr, double sensitivityIn) {
    std::vector<Onset> onsets;
    if (sr <= 0) return onsets;
    const std::size_t n = samples.size();
    const std::size_t h = static_cast<std::size_t>(std::max(sr / 400, 32));
    const std::size_t frames = n / h;
    if (frames < 8) return onsets;
    std::vector<double> energy(frames), rise(frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i) {
        double s = 0;
        for (std::size_t k = i * h; k < std::min(n, i * h + 2 * h); ++k) s += static_cast<double>(samples[k]) * samples[k];
        energy[i] = 10.0 * std::log10(s / (2.0 * static_cast<double>(h)) + 1e-10);
    }
    const auto W = static_cast<std::size_t>(std::max<long>(std::lround(0.02 * sr / static_cast<double>(h)), 2));
    double peak = 0;
    for (std::size_t j = 1; j < frames; ++j) {
        double lowest = energy[j - 1];
        for (std::size_t k = j > W ? j - W : 0; k < j; ++k) lowest = std::min(lowest, energy[k]);
        rise[j] = std::max(0.0, energy[j] - lowest);
        peak = std::max(peak, rise[j]);
    }
    if (peak < 6.0) return onsets;
    const double sensitivity = std::clamp(sensitivityIn, 0.25, 4.0);
    const double threshold = std::max(6.0, 0.28 * peak / sensitivity);
    const auto G = static_cast<std::size_t>(std::max<long>(std::lround(0.06 * sr / static_cast<double>(h)), 1));
    std::optional<std::size_t> last;
    for (std::size_t j = 1; j + 1 < frames; ++j) {
        if (rise[j] < threshold || rise[j] < rise[j - 1] || rise[j] < rise[j + 1]) continue;
        if (last && j - *last < G) {
            if (rise[j] > rise[*last]) onsets.pop_back();
            else continue;
        }
        std::size_t w = j;
        while (w > 0 && rise[w - 1] > 0.3 * rise[j]) --w;
        onsets.push_back({(static_cast<double>(w * h) + static_cast<double>(h) / 2.0) / sr, rise[j] / peak});
        last = j;
    }
    return onsets;
}

std::optional<Groove> extractGrooveFromAudio(const std::vector<float>& samples, int sampleRate, const TimeMaps& time,
                                             double startSeconds) {
    const auto onsets = detectOnsets(samples, sampleRate);
    if (onsets.size() < 6) return std::nullopt;
    Notes notes;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        MidiNote n;
        n.id = static_cast<std::int64_t>(i) + 1;
        n.startTick = std::max<std::int64_t>(std::llround(time.tempoMap.secondsToTickD(onsets[i].time + startSeconds)), 0);
        n.lenTick = 120;
        n.pitch = 60;
        n.velocity = static_cast<int>(std::clamp<long>(std::lround(onsets[i].strength * 97 + 30), 1, 127));
        n.releaseVelocity = 0;
        n.channel = 0;
        n.flags = 0;
        n.userTag = 0;
        n.padRow = 0;
        notes.push_back(n);
    }
    return extractGroove(notes, "Groove of this clip");
}

}  // namespace qm::midi
