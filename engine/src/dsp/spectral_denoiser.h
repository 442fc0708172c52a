#pragma once
// Short-time spectral attenuation against a captured noise print, one stage of the master voice
// strip. It delays the signal by exactly one frame (frameSize samples) whether it is on or off,
// so switching it never shifts the audio in time. Plain data: a chain copied for a crossfade
// carries the denoiser with it and continues seamlessly.

#include <array>
#include <cstdint>

namespace qm {

struct SpectralDenoiserSettings {
    bool on = false;
    double wet = 0.5;       // mix of the processed signal
    double range = 4.0;     // depth in dB
    const float* noisePrint = nullptr; // power per bin, frameSize / 2 + 1 entries are read
};

struct SpectralDenoiser {
    static constexpr int kMaxFrameSize = 512;
    static constexpr int kMaxBins = kMaxFrameSize / 2 + 1;
    static constexpr int kChannels = 2;

    int frameSize = 256;
    int hop = 64;
    int inputPos = 0;
    int hopCounter = 0;
    int outputPos = 0;
    int warmup = 0;
    bool active = false;
    std::array<std::array<double, kMaxFrameSize>, kChannels> dryDelay{};
    std::array<std::array<double, kMaxFrameSize>, kChannels> analysisRing{};
    std::array<std::array<double, 2 * kMaxFrameSize>, kChannels> outputRing{};
    std::array<double, kMaxFrameSize> window{};
    std::array<int32_t, kMaxFrameSize> bitReverse{};
    std::array<double, kMaxFrameSize / 2> cosTable{};
    std::array<double, kMaxFrameSize / 2> sinTable{};
    std::array<double, kMaxBins> binGain{};
    std::array<double, kMaxBins> rawGain{};
    std::array<double, kMaxBins> framePower{};
    double mix = 0.0;
    double broadbandGain = 1.0;
    double powerAverage = 0.0;
    int speechHold = 0;
    double sampleRate = 48000.0;

    // Clears the state and builds the window and transform tables. frameSize is a power of two
    // from 16 to 512 (the strip uses 256); other values fall back to 256.
    void setup(int frameSize, double sampleRate);

    // One sample frame, in place: channels (1 or 2) samples.
    void processFrame(double* samples, int channels, const SpectralDenoiserSettings& settings);

    // In-place radix-2 transform over frameSize complex values; the inverse divides by frameSize.
    void fft(double* re, double* im, bool inverse) const;

private:
    void analyse(const SpectralDenoiserSettings& settings, int channels);
};

} // namespace qm
