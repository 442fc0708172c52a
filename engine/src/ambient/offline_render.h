#pragma once
// Renders a generated track (or, without one, the engine's test tone) as fast as the machine
// allows, block by block, into a caller's sink: a plain pass, a seamless loop whose tail is wrapped
// onto its start, and loudness normalisation to an integrated-loudness target (two passes each).

#include "ambient/track_reader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ambient {

struct OfflineRenderRequest {
    std::string style;     // not empty: the style's engine settings are loaded
    std::string ending;    // empty: the track's
    std::string stylesDir; // empty: searched for
    std::int32_t seed = 0;
    double duration = 0.0;       // body, seconds, (0, 86400]
    double tail = -1.0;          // seconds; negative: the ending's own estimate; at most 3600
    double sampleRate = 48000.0; // 8000..384000
    std::int32_t blockSize = 512;  // 1..65536
    const GeneratedTrack* track = nullptr;
    bool loop = false;
    bool highQuality = true;
    double targetLoudness = 0.0;  // LUFS; 0: no normalisation
};

// Receives each block; the arrays are the render's and valid only during the call. False aborts.
using RenderSink = std::function<bool(const float* left, const float* right, int frames)>;
// Receives the fraction done after each block. False cancels.
using RenderProgress = std::function<bool(double fraction)>;

// The checks every render path makes first, in their order; false with the error text.
bool checkRenderRequest(const OfflineRenderRequest& request, std::string& error);

class AmbientRenderJob {
public:
    static bool run(const OfflineRenderRequest& request, const RenderSink& sink, const RenderProgress& progress, std::string& error,
                    std::int64_t* frames);
};

class AmbientRenderer {
public:
    static bool renderOffline(const OfflineRenderRequest& request, const RenderSink& sink, const RenderProgress& progress,
                              std::string& error, std::int64_t* frames);
};

// ITU-R BS.1770 integrated loudness of what is fed to it, with K-weighting for any rate (the
// published coefficients at 48 kHz, the analogue prototype elsewhere).
class LoudnessMeter {
public:
    explicit LoudnessMeter(double sampleRate);
    void add(const float* left, const float* right, int frames);
    // LUFS; -99 without a 400 ms window or when no block passes the gates.
    double integrated() const;
    float peak() const { return peak_; }

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    Biquad shelf_{}, highPass_{};
    double state_[2][2][2] = {};  // channel, filter, (z1, z2)
    double sum_ = 0.0;
    int frameCount_ = 0;
    int blockFrames_ = 4800;
    std::vector<double> blockPowers_;
    float peak_ = 0.0f;
};

}  // namespace ambient
