#include "core/wav_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace daw {

namespace {

void appendU16LE(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendTag(std::vector<std::uint8_t>& bytes, const char* tag) {
    for (const char* p = tag; *p != '\0'; ++p) bytes.push_back(static_cast<std::uint8_t>(*p));
}

void storeU32LE(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Nearest integer, ties to even (the default rounding mode), without a library call per sample:
// the SSE2 conversion rounds in that mode; elsewhere adding and removing 1.5 * 2^52 does the
// same for |v| below 2^51 (with strict floating-point evaluation, no -ffast-math).
std::int32_t roundHalfEven(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    constexpr double kMagic = 6755399441055744.0;
    return static_cast<std::int32_t>((v + kMagic) - kMagic);
#endif
}

std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool tagIs(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// IEEE float sub-format GUID 00000003-0000-0010-8000-00AA00389B71 in file byte order.
constexpr std::uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Writes `count` samples as little-endian integers of Bytes bytes; returns how many were clipped.
// Branch-free per sample: beyond -1..1 is held at the limit and counted, NaN becomes 0.
template <int Bytes>
std::uint64_t writePcm(const float* src, std::size_t count, std::uint8_t* out, double scale) {
    std::uint64_t clipped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = src[i];
        clipped += std::fabs(x) > 1.0f ? 1 : 0;  // false for NaN
        float c = x > 1.0f ? 1.0f : x;
        c = c < -1.0f ? -1.0f : c;
        c = x == x ? c : 0.0f;
        const std::int32_t v = roundHalfEven(static_cast<double>(c) * scale);
        std::uint8_t* q = out + i * Bytes;
        q[0] = static_cast<std::uint8_t>(v & 0xFF);
        q[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        if constexpr (Bytes == 3) q[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    }
    return clipped;
}

}  // namespace

void appendU32LE(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

DecodedWav decodeWav(const std::vector<std::uint8_t>& bytes) {
    DecodedWav out;
    const std::size_t size = bytes.size();
    const std::uint8_t* data = bytes.data();
    if (size < 12 || !tagIs(data, "RIFF") || !tagIs(data + 8, "WAVE")) {
        out.error = "not a RIFF/WAVE file";
        return out;
    }
    bool haveFmt = false;
    std::uint16_t formatTag = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        const std::uint8_t* chunk = data + offset;
        const std::uint64_t chunkSize = readU32(chunk + 4);
        if (tagIs(chunk, "fmt ") && offset + 8 + 16 <= size) {
            formatTag = readU16(chunk + 8);
            out.channels = readU16(chunk + 10);
            out.sampleRate = readU32(chunk + 12);
            out.bitsPerSample = readU16(chunk + 22);
            out.isFloat = formatTag == 3;
            haveFmt = true;
        } else if (tagIs(chunk, "data")) {
            if (!haveFmt) {
                out.error = "data chunk before fmt chunk";
                return out;
            }
            if (offset + 8 + chunkSize > size) {
                out.error = "data chunk is truncated";
                return out;
            }
            const bool pcm = formatTag == 1 && (out.bitsPerSample == 16 || out.bitsPerSample == 24);
            const bool ieee = formatTag == 3 && out.bitsPerSample == 32;
            if (!pcm && !ieee) {
                out.error = "unsupported sample format";
                return out;
            }
            if (out.channels == 0) {
                out.error = "no channels";
                return out;
            }
            const std::uint64_t bytesPerSample = static_cast<std::uint64_t>(out.bitsPerSample) / 8;
            if (chunkSize % (static_cast<std::uint64_t>(out.channels) * bytesPerSample) != 0) {
                out.error = "data size is not a whole number of frames";
                return out;
            }
            const std::uint8_t* p = chunk + 8;
            const std::size_t count = static_cast<std::size_t>(chunkSize / bytesPerSample);
            out.samples.resize(count);
            constexpr float k16 = 1.0f / 32767.0f;
            constexpr float k24 = 1.0f / 8388607.0f;
            for (std::size_t i = 0; i < count; ++i, p += bytesPerSample) {
                if (ieee) {
                    std::memcpy(&out.samples[i], p, 4);
                } else if (bytesPerSample == 2) {
                    out.samples[i] = static_cast<float>(static_cast<std::int16_t>(readU16(p))) * k16;
                } else {
                    std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
                    if ((v & 0x800000) != 0) v -= 0x1000000;
                    out.samples[i] = static_cast<float>(v) * k24;
                }
            }
            out.ok = true;
            return out;
        }
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    out.error = "no data chunk";
    return out;
}

std::vector<std::uint8_t> encodeWav(const std::vector<float>& samples, std::int32_t channels, std::uint32_t sampleRate,
                                    std::int32_t format, std::uint64_t* clippedSamples) {
    const bool isFloat = format == WavFloat32;
    const std::uint32_t bytesPerSample = isFloat ? 4 : format == WavPcm24 ? 3 : 2;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * bytesPerSample);
    const auto ch = static_cast<std::uint32_t>(channels);
    std::vector<std::uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(samples.size()) * bytesPerSample);
    appendTag(out, "RIFF");
    appendU32LE(out, dataBytes + 36);
    appendTag(out, "WAVEfmt ");
    appendU32LE(out, 16);
    appendU16LE(out, isFloat ? 3 : 1);
    appendU16LE(out, static_cast<std::uint16_t>(ch));
    appendU32LE(out, sampleRate);
    appendU32LE(out, ch * bytesPerSample * sampleRate);
    appendU16LE(out, static_cast<std::uint16_t>(ch * bytesPerSample));
    appendU16LE(out, static_cast<std::uint16_t>(bytesPerSample * 8));
    appendTag(out, "data");
    appendU32LE(out, dataBytes);

    std::uint64_t clipped = 0;
    const std::size_t headerSize = out.size();
    out.resize(headerSize + samples.size() * bytesPerSample);
    std::uint8_t* p = out.data() + headerSize;
    if (isFloat) {
        for (const float x : samples) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            storeU32LE(p, bits);
            p += 4;
        }
    } else {
        const float* src = samples.data();
        const std::size_t count = samples.size();  // held here: the byte stores may alias the vector
        if (bytesPerSample == 2) clipped = writePcm<2>(src, count, p, 32767.0);
        else clipped = writePcm<3>(src, count, p, 8388607.0);
    }
    if (clippedSamples != nullptr) *clippedSamples = clipped;
    return out;
}

std::vector<std::uint8_t> encodeWavFloatExtensible(const std::vector<float>& samples, std::int32_t channels,
                                                   std::uint32_t sampleRate, std::uint32_t channelMask) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    const auto ch = static_cast<std::uint32_t>(channels);
    std::vector<std::uint8_t> out;
    out.reserve(68 + samples.size() * 4);
    appendTag(out, "RIFF");
    appendU32LE(out, dataBytes + 60);
    appendTag(out, "WAVEfmt ");
    appendU32LE(out, 40);
    appendU16LE(out, 0xFFFE);
    appendU16LE(out, static_cast<std::uint16_t>(ch));
    appendU32LE(out, sampleRate);
    appendU32LE(out, ch * sampleRate * 4);
    appendU16LE(out, static_cast<std::uint16_t>(ch * 4));
    appendU16LE(out, 32);
    appendU16LE(out, 22);
    appendU16LE(out, 32);
    appendU32LE(out, channelMask);
    out.insert(out.end(), std::begin(kFloatSubFormat), std::end(kFloatSubFormat));
    appendTag(out, "data");
    appendU32LE(out, dataBytes);
    const std::size_t headerSize = out.size();
    out.resize(headerSize + samples.size() * 4);
    std::uint8_t* p = out.data() + headerSize;
    for (const float x : samples) {
        const float v = std::isnan(x) ? 0.0f : x;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        storeU32LE(p, bits);
        p += 4;
    }
    return out;
}

}  // namespace daw
