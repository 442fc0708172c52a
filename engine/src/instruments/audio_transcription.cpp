// Audio to MIDI: a YIN pitch tracker for one voice, harmonic summation with spectral subtraction
// for chords, and an energy-envelope onset detector with spectral classification for drums.

#include "instruments/audio_analysis.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace daw {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::int32_t roundToInt(double v) { return static_cast<std::int32_t>(std::lround(v)); }

}  // namespace

std::vector<TranscribedNote> transcribeAudio(std::int32_t mode, const std::vector<float>& samples, double rate,
                                             double sensitivity) {
    if (mode == 2) return transcribeDrums(samples, rate, sensitivity);
    if (mode == 0) return transcribeOneVoice(samples, rate, sensitivity);
    return transcribeChords(samples, rate, sensitivity, 6);
}

std::vector<TranscribedNote> transcribeOneVoice(const std::vector<float>& samples, double rate, double sensitivity) {
    std::vector<TranscribedNote> notes;
    if (samples.size() < 2048 || rate < 8000) return notes;
    const double s = std::clamp(sensitivity, 0.0, 1.0);
    const std::int32_t factor = std::max(1, roundToInt(rate * 6.25e-5));
    const std::vector<float> x = downsampleByAveraging(samples, factor);
    const double r = rate / factor;
    const auto L = static_cast<std::size_t>(1 + static_cast<std::int64_t>(r / 55.0));
    const auto minLag = static_cast<std::size_t>(std::max<std::int64_t>(2, static_cast<std::int64_t>(r / 1500.0)));
    const auto hop = static_cast<std::size_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(r / 100.0)));
    if (x.size() < 2 * L + 2) return notes;
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    if (peak < 1e-4f) return notes;
    const double gate = std::max(std::pow(10.0, (1.0 - s) * 1.2 - 3.1), 0.01 * peak);
    const double threshold = 0.1 + 0.2 * s;

    struct Frame {
        bool voiced = false;
        double pitch = 0.0;
        double rms = 0.0;
    };
    const std::size_t K = (x.size() - 2 * L - 2) / hop + 1;
    std::vector<Frame> frames(K);
    std::vector<float> d(L + 1);
    std::vector<double> dn(L + 1);
    for (std::size_t k = 0; k < K; ++k) {
        const float* p = &x[k * hop];
        double energy = 0.0;
        for (std::size_t j = 0; j < L; ++j) energy += static_cast<double>(p[j]) * p[j];
        Frame& fr = frames[k];
        fr.rms = std::sqrt(energy / static_cast<double>(L));
        if (fr.rms < gate) continue;
        for (std::size_t tau = 1; tau <= L; ++tau) {
            double sum = 0.0;
            for (std::size_t j = 0; j < L; ++j) {
                const double diff = static_cast<double>(p[j]) - p[j + tau];
                sum += diff * diff;
            }
            d[tau] = static_cast<float>(sum);
        }
        dn[0] = 1.0;
        double running = 0.0;
        for (std::size_t tau = 1; tau <= L; ++tau) {
            running += d[tau];
            dn[tau] = running > 0.0 ? static_cast<double>(tau) * d[tau] / running : 1.0;
        }
        std::size_t tau = 0;
        for (std::size_t t = minLag; t < L; ++t) {
            if (dn[t] < threshold) {
                tau = t;
                break;
            }
        }
        if (tau == 0) continue;
        while (tau + 1 < L && dn[tau] > dn[tau + 1]) ++tau;
        double refined = static_cast<double>(tau);
        if (tau > 1 && tau < L) {
            const double den = dn[tau - 1] - 2.0 * dn[tau] + dn[tau + 1];
            if (std::fabs(den) > 1e-12) refined = static_cast<double>(tau) + (dn[tau - 1] - dn[tau + 1]) * 0.5 / den;
        }
        fr.voiced = true;
        fr.pitch = 69.0 + 12.0 * std::log2((r / refined) / 440.0);
    }

    const double hopSeconds = static_cast<double>(hop) / r;
    const double minDuration = 0.05 + 0.08 * (1.0 - s);
    std::int64_t segStart = -1;
    std::int64_t segLast = -1;
    double pitchSum = 0.0;
    std::int64_t count = 0;
    std::vector<double> pitches;
    double maxRms = 0.0;
    auto flush = [&] {
        if (segStart >= 0) {
            const double duration = static_cast<double>(segLast - segStart + 1) * hopSeconds;
            if (duration >= minDuration && count > 0) {
                std::sort(pitches.begin(), pitches.end());
                TranscribedNote n;
                n.start = static_cast<double>(segStart) * hopSeconds + 0.5 * static_cast<double>(L) / r;
                n.duration = duration;
                n.pitch = std::clamp(roundToInt(pitches[pitches.size() / 2]), 0, 127);
                n.velocity = std::clamp(roundToInt(std::sqrt(maxRms / peak) * 127.0), 20, 127);
                notes.push_back(n);
            }
        }
        segStart = -1;
        segLast = -1;
        pitchSum = 0.0;
        count = 0;
        pitches.clear();
        maxRms = 0.0;
    };
    for (std::size_t k = 0; k < K; ++k) {
        const auto ki = static_cast<std::int64_t>(k);
        const Frame& fr = frames[k];
        if (fr.voiced) {
            if (segStart >= 0 && std::fabs(fr.pitch - pitchSum / static_cast<double>(count)) > 0.8) flush();
            if (segStart < 0) segStart = ki;
            pitchSum += fr.pitch;
            ++count;
            pitches.push_back(fr.pitch);
            segLast = ki;
            maxRms = std::max(maxRms, fr.rms);
        } else if (segStart >= 0 && ki - segLast >= 4) {
            flush();
        }
    }
    flush();
    return notes;
}

std::vector<TranscribedNote> transcribeChords(const std::vector<float>& samples, double rate, double sensitivity,
                                              std::int32_t maxVoices) {
    constexpr std::size_t kWindow = 2048;
    constexpr std::size_t kHop = 512;
    constexpr std::int32_t kSize = 8192;
    std::vector<TranscribedNote> notes;
    if (samples.size() < 4096 || rate < 8000) return notes;
    const double s = std::clamp(sensitivity, 0.0, 1.0);
    maxVoices = std::clamp(maxVoices, 1, 8);
    const std::int32_t factor = std::max(1, roundToInt(rate / 11025.0));
    const std::vector<float> x = downsampleByAveraging(samples, factor);
    const double r = rate / factor;
    if (x.size() < kWindow) return notes;
    const std::size_t F = (x.size() - kWindow) / kHop + 1;
    const Fft fft(kSize);
    std::vector<float> w(kWindow);
    for (std::size_t j = 0; j < kWindow; ++j) {
        w[j] = 0.5f * (1.0f - std::cos(static_cast<float>(kTwoPi * static_cast<double>(j) / kWindow)));
    }
    const double binWidth = r / kSize;
    const double nyquistLimit = 0.46 * r;

    struct Voice {
        std::int32_t note;
        float salience;
    };
    // Bin ranges of every candidate's harmonics, for the search (+-35 cents) and the subtraction (+-50).
    struct Harmonics {
        double f0;
        std::vector<std::pair<std::int32_t, std::int32_t>> search;
        std::vector<std::pair<std::int32_t, std::int32_t>> clear;
    };
    std::vector<Harmonics> candidates;
    for (std::int32_t n = 36; n <= 96; ++n) {
        Harmonics h;
        h.f0 = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        for (std::int32_t k = 1; k <= 8 && k * h.f0 <= nyquistLimit; ++k) {
            const double f = k * h.f0;
            h.search.emplace_back(std::max(1, static_cast<std::int32_t>(std::floor(f * std::pow(2.0, -0.35 / 12) / binWidth))),
                                  std::min(4095, static_cast<std::int32_t>(std::ceil(f * std::pow(2.0, 0.35 / 12) / binWidth))));
        }
        for (std::int32_t k = 1; k <= 8 && k * h.f0 < nyquistLimit; ++k) {
            const double f = k * h.f0;
            h.clear.emplace_back(std::max(1, static_cast<std::int32_t>(std::floor(f * std::pow(2.0, -0.5 / 12) / binWidth))),
                                 std::min(4095, static_cast<std::int32_t>(std::ceil(f * std::pow(2.0, 0.5 / 12) / binWidth))));
        }
        candidates.push_back(std::move(h));
    }

    std::vector<std::vector<Voice>> frameVoices(F);
    std::vector<std::complex<float>> frame(kSize);
    std::vector<float> residual(4096);
    float globalMax = 0.0f;
    for (std::size_t t = 0; t < F; ++t) {
        std::fill(frame.begin(), frame.end(), std::complex<float>{});
        for (std::size_t j = 0; j < kWindow; ++j) frame[j] = {x[t * kHop + j] * w[j], 0.0f};
        fft.transform(frame);
        for (std::size_t k = 0; k < residual.size(); ++k) residual[k] = std::abs(frame[k]);
        std::vector<Voice> voices;
        float reference = 0.0f;
        for (std::int32_t pick = 0; pick < maxVoices; ++pick) {
            float bestS = 0.0f;
            std::int32_t best = -1;
            for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
                const auto& h = candidates[ci];
                float S = 0.0f;
                float first = 0.0f;
                float strongest = 0.0f;
                for (std::size_t k = 0; k < h.search.size(); ++k) {
                    float peakH = 0.0f;
                    for (std::int32_t b = h.search[k].first; b <= h.search[k].second; ++b) {
                        peakH = std::max(peakH, residual[static_cast<std::size_t>(b)]);
                    }
                    if (k == 0) first = peakH;
                    strongest = std::max(strongest, peakH);
                    S += peakH / std::sqrt(static_cast<float>(k + 1));
                }
                if (first < 0.25f * strongest) S *= 0.3f;
                if (S > bestS) {
                    bestS = S;
                    best = static_cast<std::int32_t>(ci);
                }
            }
            if (best < 0) break;
            if (voices.empty()) reference = bestS;
            else if (bestS < 0.35f * reference) break;
            voices.push_back({36 + best, bestS});
            for (const auto& [lo, hi] : candidates[static_cast<std::size_t>(best)].clear) {
                for (std::int32_t b = lo; b <= hi; ++b) residual[static_cast<std::size_t>(b)] = 0.0f;
            }
        }
        for (auto& c : voices) {
            for (const auto& v : voices) {
                if (v.note == c.note - 12 && v.salience * 0.6f > c.salience) c.salience = 0.0f;
            }
        }
        for (const auto& v : voices) {
            if (v.salience > 0.0f) {
                frameVoices[t].push_back(v);
                globalMax = std::max(globalMax, v.salience);
            }
        }
    }
    if (globalMax <= 0.0f) return notes;

    const double threshold = (0.35 - 0.3 * s) * globalMax;
    const double hopSeconds = kHop / r;
    const double offset = 1024.0 / r;
    const std::int32_t minFrames = s <= 0.7 ? 3 : 2;
    struct Track {
        std::int32_t start = -1;
        std::int32_t last = 0;
        float maximum = 0.0f;
    };
    std::map<std::int32_t, Track> tracks;
    auto close = [&](std::int32_t note, const Track& tr) {
        const std::int32_t length = tr.last - tr.start + 1;
        if (length < minFrames) return;
        TranscribedNote n;
        n.start = tr.start * hopSeconds + offset;
        n.duration = length * hopSeconds;
        n.pitch = note;
        n.velocity = std::clamp(roundToInt(std::sqrt(tr.maximum / globalMax) * 127.0), 20, 127);
        notes.push_back(n);
    };
    for (std::size_t fi = 0; fi < F; ++fi) {
        const auto f = static_cast<std::int32_t>(fi);
        for (const auto& v : frameVoices[fi]) {
            if (v.salience < threshold) continue;
            Track& tr = tracks[v.note];
            if (tr.start >= 0 && f - tr.last > 2) {
                close(v.note, tr);
                tr = Track{};
            }
            if (tr.start < 0) tr.start = f;
            tr.last = f;
            tr.maximum = std::max(tr.maximum, v.salience);
        }
        for (auto it = tracks.begin(); it != tracks.end();) {
            if (it->second.start >= 0 && f - it->second.last > 2) {
                close(it->first, it->second);
                it = tracks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [note, tr] : tracks) {
        if (tr.start >= 0) close(note, tr);
    }
    std::stable_sort(notes.begin(), notes.end(), [](const TranscribedNote& a, const TranscribedNote& b) {
        return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
    });
    return notes;
}

std::vector<TranscribedNote> transcribeDrums(const std::vector<float>& samples, double rate, double sensitivity) {
    constexpr std::size_t kClassify = 1024;
    std::vector<TranscribedNote> notes;
    if (samples.size() < 1024 || rate < 8000) return notes;
    const double s = std::clamp(sensitivity, 0.0, 1.0);
    const std::vector<float>& x = samples;
    const std::size_t N = x.size();
    const auto e = static_cast<std::size_t>(std::max<std::int64_t>(8, static_cast<std::int64_t>(rate * 0.002)));
    if (N < 2 * e) return notes;
    const std::size_t F = (N - 2 * e) / e + 1;
    if (F < 16) return notes;
    std::vector<double> env(F);
    double maxEnv = 0.0;
    for (std::size_t k = 0; k < F; ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < 2 * e; ++j) sum += static_cast<double>(x[k * e + j]) * x[k * e + j];
        env[k] = sum / static_cast<double>(2 * e);
        maxEnv = std::max(maxEnv, env[k]);
    }
    if (maxEnv < 1e-8) return notes;
    const double absoluteFloor = maxEnv * std::pow(10.0, -(34.0 + 14.0 * s) / 10.0);
    const double jump = 6.0 - 3.0 * s;
    const auto spacing = std::max<std::int64_t>(1, static_cast<std::int64_t>(rate * 0.06 / static_cast<double>(e)));
    const Fft fft(static_cast<std::int32_t>(kClassify));
    std::vector<float> hann(kClassify);
    for (std::size_t m = 0; m < kClassify; ++m) {
        hann[m] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(m) / 1023.0));
    }
    struct Hit {
        double time;
        std::int32_t note;
        double strength;
    };
    std::vector<Hit> hits;
    std::vector<std::complex<float>> buf(kClassify);
    std::int64_t lastOnset = -1000000;
    for (std::size_t k = 10; k < F; ++k) {
        double background = 0.0;
        for (std::size_t b = k - 10; b <= k - 3; ++b) background = std::max(background, env[b]);
        const auto ki = static_cast<std::int64_t>(k);
        if (env[k] < absoluteFloor || env[k] < (background + 1e-12) * jump || ki - lastOnset < spacing) continue;
        lastOnset = ki;
        std::size_t peak = k;
        for (std::size_t p = k; p <= std::min(k + 7, F - 1); ++p) {
            if (env[p] > env[peak]) peak = p;
        }
        const std::size_t at = (k - 1) * e;
        for (std::size_t m = 0; m < kClassify; ++m) buf[m] = {at + m < N ? x[at + m] * hann[m] : 0.0f, 0.0f};
        fft.transform(buf);
        double total = 0.0;
        double weighted = 0.0;
        double low = 0.0;
        for (std::size_t b = 1; b <= 511; ++b) {
            const double f = static_cast<double>(b) * rate / kClassify;
            const double P = static_cast<double>(buf[b].real()) * buf[b].real() + static_cast<double>(buf[b].imag()) * buf[b].imag();
            total += P;
            weighted += f * P;
            if (f < 200.0) low += P;
        }
        if (total == 0.0) continue;
        const double centroid = weighted / total;
        const double lowShare = low / total;
        const std::int32_t note = lowShare > 0.6 ? 36 : centroid > 5500.0 ? 42 : 38;
        hits.push_back({static_cast<double>(at) / rate, note, std::sqrt(env[peak])});
    }
    double maxStrength = 0.0;
    for (const auto& h : hits) maxStrength = std::max(maxStrength, h.strength);
    for (const auto& h : hits) {
        TranscribedNote n;
        n.start = h.time;
        n.duration = 0.1;
        n.pitch = h.note;
        n.velocity = std::clamp(roundToInt(std::sqrt(h.strength / maxStrength) * 127.0), 30, 127);
        notes.push_back(n);
    }
    return notes;
}

std::string transcriptionJson(const std::vector<TranscribedNote>& notes, double seconds, std::uint32_t sampleRate) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& n : notes) list.push_back({{"t", n.start}, {"d", n.duration}, {"p", n.pitch}, {"v", n.velocity}});
    nlohmann::json root = {{"notes", std::move(list)}, {"sec", seconds}, {"sr", sampleRate}};
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace daw
