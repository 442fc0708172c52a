#include "ambient/impulse_response.h"

#include "ambient/instrument.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qm_ambient {

namespace {

constexpr std::size_t kMinFrames = 16;
constexpr double kMaxSeconds = 12.0;

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

float sampleAt(const unsigned char* p, int format, int bits) {
    float v = 0.0f;
    if (format == 3) {
        std::memcpy(&v, p, 4);
    } else if (bits == 16) {
        v = static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    } else if (bits == 24) {
        std::int32_t s = p[0] | p[1] << 8 | p[2] << 16;
        if (s & 0x800000) s -= 0x1000000;
        v = static_cast<float>(s) / 8388608.0f;
    } else {
        const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
    }
    return std::isfinite(v) ? v : 0.0f;
}

void resample(std::vector<float>& channel, double fileRate, double engineRate) {
    const std::size_t length = channel.size();
    const auto newLength = static_cast<std::size_t>(std::floor(static_cast<double>(length) * engineRate / fileRate));
    std::vector<float> out(newLength);
    for (std::size_t i = 0; i < newLength; ++i) {
        const double position = static_cast<double>(i) * fileRate / engineRate;
        const std::size_t k = std::min(static_cast<std::size_t>(position), length - 1);
        const double f = position - static_cast<double>(k);
        out[i] = static_cast<float>((1.0 - f) * channel[k] + f * channel[std::min(k + 1, length - 1)]);
    }
    channel = std::move(out);
}

}  // namespace

bool readImpulseWav(const std::string& path, std::vector<float>& left, std::vector<float>& right, double& sampleRate,
                    std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    int format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(b, at + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && body + 16 <= b.size()) {
            haveFormat = true;
            format = u16(b, body);
            channels = u16(b, body + 2);
            rate = u32(b, body + 4);
            bits = u16(b, body + 14);
            if (format == 0xFFFE) format = body + 26 <= b.size() && size >= 26 ? u16(b, body + 24) : 0;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            const bool usable = haveFormat && (channels == 1 || channels == 2) && rate >= 8000 &&
                                ((format == 1 && (bits == 16 || bits == 24 || bits == 32)) || (format == 3 && bits == 32));
            if (!usable) {
                error = "unsupported WAV format";
                return false;
            }
            const std::size_t bytesPerSample = static_cast<std::size_t>(bits / 8);
            const std::size_t available = std::min<std::size_t>(size, b.size() - body);
            const std::size_t frames = available / (static_cast<std::size_t>(channels) * bytesPerSample);
            if (frames < kMinFrames) {
                error = "impulse response too short";
                return false;
            }
            left.resize(frames);
            right.resize(frames);
            const unsigned char* p = b.data() + body;
            for (std::size_t i = 0; i < frames; ++i) {
                left[i] = sampleAt(p, format, bits);
                p += bytesPerSample;
                if (channels == 2) {
                    right[i] = sampleAt(p, format, bits);
                    p += bytesPerSample;
                } else {
                    right[i] = left[i];
                }
            }
            sampleRate = rate;
            return true;
        }
        at = body + size + (size & 1u);
    }
    error = "no audio data in WAV";
    return false;
}

void fitImpulseToRate(std::vector<float>& left, std::vector<float>& right, double fileRate, double engineRate) {
    if (std::fabs(fileRate - engineRate) > 1.0 && !left.empty()) {
        resample(left, fileRate, engineRate);
        resample(right, fileRate, engineRate);
    }
    const auto maxFrames = static_cast<std::size_t>(engineRate * kMaxSeconds);
    if (left.size() > maxFrames) {
        left.resize(maxFrames);
        right.resize(maxFrames);
    }
}

bool AmbientInstrument::loadImpulseResponse(const std::string& path, std::string& error) {
    std::vector<float> left, right;
    double fileRate = 0.0;
    if (!readImpulseWav(path, left, right, fileRate, error)) return false;
    fitImpulseToRate(left, right, fileRate, engine_->sampleRate());
    bool loaded = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdRender();
        loaded = engine_->loadImpulseResponse(left.data(), right.data(), static_cast<int>(left.size()));
        releaseRender();
    }
    if (!loaded) error = "impulse response is silent or invalid";
    return loaded;
}

void AmbientInstrument::clearImpulseResponse() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdRender();
    engine_->clearImpulseResponse();
    releaseRender();
}

}  // namespace qm_ambient
