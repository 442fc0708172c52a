#include "ambient/offline_render.h"

#include "ambient/engine.h"
#include "ambient/engine_settings.h"
#include "ambient/tables.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ambient {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPeakCeiling = 0.69183f;  // about -3.2 dBFS

RenderProgress mapped(const RenderProgress& progress, double offset, double scale) {
    if (!progress) return {};
    return [progress, offset, scale](double fraction) { return progress(offset + fraction * scale); };
}

bool validDuration(double d) { return d > 0.0 && d <= 86400.0; }

}  // namespace

bool checkRenderRequest(const OfflineRenderRequest& request, std::string& error) {
    if (!validDuration(request.duration)) {
        error = "duration must be > 0 and <= 86400 s";
        return false;
    }
    if (!(request.sampleRate >= 8000.0 && request.sampleRate <= 384000.0) || request.blockSize < 1 || request.blockSize > 65536) {
        error = "bad sample rate or block size";
        return false;
    }
    if (std::isnan(request.tail) || request.tail > 3600.0) {
        error = "bad tail";
        return false;
    }
    return true;
}

// ---- Loudness meter ----

LoudnessMeter::LoudnessMeter(double sampleRate) {
    if (std::fabs(sampleRate - 48000.0) < 1e-9) {
        shelf_ = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
        highPass_ = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    } else {
        // The BS.1770 pre-filter and high-pass from their analogue prototypes, warped to this rate.
        double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        double k = std::tan(kPi * f0 / sampleRate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        double a0 = 1.0 + k / q + k * k;
        shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                  (1.0 - k / q + k * k) / a0};
        f0 = 38.13547087602444;
        q = 0.5003270373238773;
        k = std::tan(kPi * f0 / sampleRate);
        a0 = 1.0 + k / q + k * k;
        highPass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    blockFrames_ = std::max(1, static_cast<int>(std::lround(sampleRate * 0.1)));
}

void LoudnessMeter::add(const float* left, const float* right, int frames) {
    auto run = [](const Biquad& f, double* z, double x) {
        const double y = f.b0 * x + z[0];
        z[0] = f.b1 * x - f.a1 * y + z[1];
        z[1] = f.b2 * x - f.a2 * y;
        return y;
    };
    for (int i = 0; i < frames; ++i) {
        const float in[2] = {left[i], right[i]};
        for (int c = 0; c < 2; ++c) {
            peak_ = std::max(peak_, std::fabs(in[c]));
            const double y = run(highPass_, state_[c][1], run(shelf_, state_[c][0], in[c]));
            sum_ += y * y;
        }
        if (++frameCount_ == blockFrames_) {
            blockPowers_.push_back(sum_ / blockFrames_);
            sum_ = 0.0;
            frameCount_ = 0;
        }
    }
}

double LoudnessMeter::integrated() const {
    if (blockPowers_.size() < 4) return -99.0;
    std::vector<double> gates;
    for (size_t i = 0; i + 4 <= blockPowers_.size(); ++i)
        gates.push_back((blockPowers_[i] + blockPowers_[i + 1] + blockPowers_[i + 2] + blockPowers_[i + 3]) / 4.0);
    auto loudness = [](double power) { return -0.691 + 10.0 * std::log10(power + 1e-20); };
    double sum = 0.0;
    int kept = 0;
    for (double p : gates) {
        if (loudness(p) > -70.0) {
            sum += p;
            ++kept;
        }
    }
    if (kept == 0) return -99.0;
    const double relative = loudness(sum / kept) - 10.0;
    sum = 0.0;
    kept = 0;
    for (double p : gates) {
        if (loudness(p) > -70.0 && loudness(p) > relative) {
            sum += p;
            ++kept;
        }
    }
    if (kept == 0) return -99.0;
    return loudness(sum / kept);
}

// ---- Plain pass ----

bool AmbientRenderJob::run(const OfflineRenderRequest& request, const RenderSink& sink, const RenderProgress& progress,
                           std::string& error, std::int64_t* frames) {
    if (!checkRenderRequest(request, error)) return false;

    auto engine = std::make_unique<AmbientEngine>();
    engine->prepare(request.sampleRate, request.blockSize);
    engine->queueReset(static_cast<std::uint32_t>(request.seed), false);
    if (!request.highQuality) engine->queueParam(kQualityParam, 0.0f, -1.0);
    if (!request.style.empty() && !StyleLibrary::applyEngineSettings(*engine, request.stylesDir, request.style, error)) {
        engine->release();
        return false;
    }
    const GeneratedTrack* track = request.track;
    if (track) {
        engine->queueParam(kTonicParam, static_cast<float>(track->tonic), -1.0);
        engine->queueParam(kStyleLoudnessParam, static_cast<float>(track->loudness), -1.0);
    }
    engine->drainCommands();

    const std::string& endingName = !request.ending.empty() ? request.ending : track ? track->ending : request.ending;
    const int kind = ambientTransitionIndex(endingName);
    const double tail = request.tail >= 0.0 ? request.tail : engine->tailSeconds(kind, track ? track->tail : -1.0);
    engine->queueEnding(kind, request.duration, request.duration + tail);

    EventSchedule schedule;
    if (track) {
        // A NaN time cannot be a key of the ordered schedule: such an event goes first, and the
        // engine drops it as it drops every event without a time.
        for (const Event& e : track->events) schedule.emplace(e.time < 0.0 || std::isnan(e.time) ? -1.0 : e.time, e);
    } else {
        engine->queueParam(kTestToneParam, 0.8f, -1.0);
    }

    const auto total = static_cast<std::int64_t>(std::ceil((tail + request.duration) * request.sampleRate));
    std::vector<float> left(static_cast<size_t>(request.blockSize), 0.0f), right(static_cast<size_t>(request.blockSize), 0.0f);
    std::int64_t done = 0;
    bool ok = true;
    while (done < total) {
        engine->feedSchedule(schedule, 2.0);
        const int n = static_cast<int>(std::min<std::int64_t>(request.blockSize, total - done));
        engine->render(left.data(), right.data(), n);
        done += n;
        if (!sink(left.data(), right.data(), n)) {
            error = "aborted";
            ok = false;
            break;
        }
        if (progress && !progress(static_cast<double>(done) / static_cast<double>(total))) {
            error = "cancelled";
            ok = false;
            break;
        }
    }
    engine->release();
    if (ok && frames) *frames = done;
    return ok;
}

// ---- Refinements ----

namespace {

bool renderNormalised(const OfflineRenderRequest& request, const RenderSink& sink, const RenderProgress& progress,
                      std::string& error, std::int64_t* frames) {
    if (!checkRenderRequest(request, error)) return false;
    OfflineRenderRequest inner = request;
    inner.targetLoudness = 0.0;
    const bool loopMode = request.loop || (request.track && request.track->looping);
    const std::int64_t body = std::llround(request.duration * request.sampleRate);

    LoudnessMeter meter(request.sampleRate);
    std::int64_t position = 0;
    auto measure = [&](const float* l, const float* r, int n) {
        const int measured = loopMode ? n : static_cast<int>(std::clamp<std::int64_t>(body - position, 0, n));
        if (measured > 0) meter.add(l, r, measured);
        position += n;
        return true;
    };
    if (!AmbientRenderer::renderOffline(inner, measure, mapped(progress, 0.0, 0.5), error, nullptr)) return false;

    const double measuredLoudness = meter.integrated();
    const double gainDb = measuredLoudness <= -69.0 ? 0.0 : std::clamp(request.targetLoudness - measuredLoudness, -6.0, 6.0);
    float gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    const float peak = meter.peak();
    if (peak > 0.0f && gain * peak > kPeakCeiling) gain = kPeakCeiling / peak;

    std::vector<float> scaledLeft, scaledRight;
    auto scaled = [&](const float* l, const float* r, int n) {
        scaledLeft.assign(l, l + n);
        scaledRight.assign(r, r + n);
        for (int i = 0; i < n; ++i) {
            scaledLeft[static_cast<size_t>(i)] *= gain;
            scaledRight[static_cast<size_t>(i)] *= gain;
        }
        return sink(scaledLeft.data(), scaledRight.data(), n);
    };
    return AmbientRenderer::renderOffline(inner, scaled, mapped(progress, 0.5, 0.5), error, frames);
}

bool renderLoop(const OfflineRenderRequest& request, const RenderSink& sink, const RenderProgress& progress, std::string& error,
                std::int64_t* frames) {
    if (!checkRenderRequest(request, error)) return false;
    const std::int64_t body = std::llround(request.duration * request.sampleRate);
    OfflineRenderRequest inner = request;
    inner.loop = false;
    GeneratedTrack trackCopy;
    if (request.track) {
        trackCopy = *request.track;
        trackCopy.looping = false;
        inner.track = &trackCopy;
    }

    std::vector<float> tailLeft, tailRight;
    std::int64_t position = 0;
    auto keepTail = [&](const float* l, const float* r, int n) {
        for (int i = 0; i < n; ++i, ++position) {
            // Only the part of the tail that fits into the body is wrapped; the rest is not kept.
            if (position >= body && static_cast<std::int64_t>(tailLeft.size()) < body) {
                tailLeft.push_back(l[i]);
                tailRight.push_back(r[i]);
            }
        }
        return true;
    };
    if (!AmbientRenderJob::run(inner, keepTail, mapped(progress, 0.0, 0.5), error, nullptr)) return false;

    const std::int64_t wrap = std::min<std::int64_t>(body, static_cast<std::int64_t>(tailLeft.size()));
    const double xfadeSeconds = request.track ? std::max(0.0, request.track->xfade) : 0.0;
    const std::int64_t crossfade = std::min<std::int64_t>(wrap / 2, static_cast<std::int64_t>(std::trunc(xfadeSeconds * request.sampleRate)));

    std::vector<float> outLeft, outRight;
    position = 0;
    auto deliver = [&](const float* l, const float* r, int n) {
        const std::int64_t start = position;
        position += n;
        const int count = static_cast<int>(std::clamp<std::int64_t>(body - start, 0, n));
        if (count == 0) return true;
        outLeft.assign(l, l + count);
        outRight.assign(r, r + count);
        for (int i = 0; i < count; ++i) {
            const std::int64_t k = start + i;
            if (k >= wrap) break;
            float f = 1.0f;
            if (crossfade > 0 && k >= wrap - crossfade)
                f = static_cast<float>(0.5 + 0.5 * std::cos(kPi * static_cast<double>(crossfade + k - wrap) / static_cast<double>(crossfade)));
            outLeft[static_cast<size_t>(i)] += tailLeft[static_cast<size_t>(k)] * f;
            outRight[static_cast<size_t>(i)] += tailRight[static_cast<size_t>(k)] * f;
        }
        return sink(outLeft.data(), outRight.data(), count);
    };
    if (!AmbientRenderJob::run(inner, deliver, mapped(progress, 0.5, 0.5), error, nullptr)) return false;
    if (frames) *frames = body;
    return true;
}

}  // namespace

bool AmbientRenderer::renderOffline(const OfflineRenderRequest& request, const RenderSink& sink, const RenderProgress& progress,
                                    std::string& error, std::int64_t* frames) {
    if (request.targetLoudness != 0.0 && validDuration(request.duration))
        return renderNormalised(request, sink, progress, error, frames);
    if (request.loop || (request.track && request.track->looping)) return renderLoop(request, sink, progress, error, frames);
    return AmbientRenderJob::run(request, sink, progress, error, frames);
}

}  // namespace ambient
