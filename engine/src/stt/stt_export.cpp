#include "stt/stt_export.h"

#include "base/qmlog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace daw {

namespace {

constexpr std::size_t kWindow = 320000;  // 20 s at 16 kHz
constexpr std::size_t kOverlap = 32000;  // 2 s
constexpr std::size_t kEdge = 16000;     // words kept from 1 s inside a window's inner edges

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

std::int64_t roundedMs(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1000.0)); }

std::vector<float> to16k(const float* samples, std::uint64_t count, double rate) {
    if (rate == 16000.0) {
        std::vector<float> out(samples, samples + count);
        for (float& v : out) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        return out;
    }
    if (rate == 48000.0) return convertTo16k(samples, count);
    CubicResampler::State state;
    configureSttResampler(state, rate);
    const std::size_t room = rate < 96000.0
                                 ? static_cast<std::size_t>(std::ceil(static_cast<double>(count) * 48000.0 / rate)) + 2
                                 : count / static_cast<std::size_t>(state.decimation) + 1;
    std::vector<float> at48(room + 4);
    const std::size_t produced = CubicResampler::process(state, samples, count, at48.data());
    at48.resize(std::min(produced, at48.size()));
    return convertTo16k(at48.data(), at48.size());
}

}  // namespace

void transcribeRecordingForExport(SttLiveTranscriber& transcriber, const float* samples, std::uint64_t count,
                                  double sampleRate, std::vector<SttSegment>& out, const std::atomic<bool>* cancel) {
    out.clear();
    if (samples == nullptr || count == 0 || !(sampleRate > 0)) return;
    if (sampleRate != 16000.0 && !isSupportedSttRate(sampleRate)) return;
    SttHost& host = transcriber.host();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    SttDecoderPtr decoder;
    for (;;) {
        if (cancelled(cancel)) return;
        decoder = host.waitForDecoder(100);
        if (decoder) break;
        if (host.statusSnapshot().state != SttState::loading || std::chrono::steady_clock::now() >= deadline) return;
    }
    const std::vector<float> audio = to16k(samples, count, sampleRate);
    const std::size_t total = audio.size();
    std::vector<SttWord> kept;
    for (std::size_t s = 0;;) {
        if (cancelled(cancel)) {
            out.clear();
            return;
        }
        const std::size_t e = std::min(s + kWindow, total);
        SttResult result;
        try {
            if (!decoder->decode(audio.data() + s, e - s, result)) return;
        } catch (const std::exception& ex) {
            qmlog::LogStream(qmlog::Error) << "[stt] export decoder threw: " << ex.what();
            return;
        } catch (...) {
            qmlog::write(qmlog::Error, "[stt] export decoder threw");
            return;
        }
        const bool first = s == 0, last = e == total;
        const double lo = first ? -INFINITY : static_cast<double>(s + kEdge) / 16000.0;
        const double hi = last ? INFINITY : static_cast<double>(e - kEdge) / 16000.0;
        for (SttWord& w : buildSttWords(result.tokens, static_cast<double>(s) / 16000.0,
                                        static_cast<double>(e - s) / 16000.0, 0.75f)) {
            if (w.start < lo || w.start >= hi) continue;
            if (!kept.empty() && w.start < kept.back().end - 1e-6) continue;
            kept.push_back(std::move(w));
        }
        if (last) break;
        s = e - kOverlap;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i == 0 || kept[i].start - kept[i - 1].end >= 1.0) out.emplace_back();
        out.back().words.push_back(kept[i]);
    }
    for (SttSegment& segment : out) {
        segment.startMs = roundedMs(segment.words.front().start);
        segment.endMs = roundedMs(segment.words.back().end);
        segment.text = joinWordTexts(segment.words);
    }
}

}  // namespace daw
