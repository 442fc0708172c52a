#include "commands/export_render.h"

#include "core/timeline_edits.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace daw::commands {
namespace {

constexpr std::uint32_t kRenderBlock = 4096;
constexpr double kTailSeconds = 0.0;

struct TrackCopy {
    daw::EngineAudioTrack lane;  // clips, pan and pan automation, as the clip lane renders them
    float gain = 1.0f;
};

class TimelineExportSnapshot final : public ExportSnapshot {
public:
    TimelineExportSnapshot(daw::DawEngine& engine) : library_(engine.sampleLibrary()) {
        rate_ = static_cast<std::int32_t>(engine.sampleRate());
        engine.flushPendingEdits([&] {
            bool anySolo = false;
            for (const auto& t : engine.tracks()) anySolo = anySolo || t.soloed;
            for (const auto& t : engine.tracks()) {
                if (t.muted || (anySolo && !t.soloed) || t.clips.empty()) continue;
                TrackCopy copy;
                copy.lane.id = t.id;
                copy.lane.clips = t.clips;
                copy.lane.pan = t.pan.load();
                copy.lane.panAutomation = t.panAutomation;
                copy.gain = t.gain;
                for (const auto& c : t.clips) {
                    end_ = std::max(end_, c.timelineStart + c.duration);
                    for (const auto& w : c.words) {
                        ExportTranscriptSegment s;
                        s.t0Ms = static_cast<std::int64_t>((c.timelineStart + w.s) * 1000.0);
                        s.t1Ms = static_cast<std::int64_t>((c.timelineStart + w.e) * 1000.0);
                        s.text = w.w;
                        s.words.push_back({c.timelineStart + w.s, c.timelineStart + w.e, w.w, w.c});
                        transcript_.push_back(std::move(s));
                    }
                }
                tracks_.push_back(std::move(copy));
            }
        });
    }

    ExportMix render(const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress) override {
        ExportMix mix;
        mix.sampleRate = rate_;
        mix.transcript = transcript_;
        mix.frames = static_cast<std::uint64_t>((end_ + kTailSeconds) * rate_ + 0.5);
        mix.stereo.assign(static_cast<std::size_t>(mix.frames) * 2, 0.0f);
        std::vector<float> lane(static_cast<std::size_t>(kRenderBlock) * 2);
        for (std::uint64_t at = 0; at < mix.frames; at += kRenderBlock) {
            if (cancel.load()) throw std::runtime_error("Export cancelled");
            const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(kRenderBlock, mix.frames - at));
            const double start = static_cast<double>(at) / rate_;
            for (auto& t : tracks_) {
                ClipLane::prefetchRange(t.lane, library_, start, static_cast<double>(frames) / rate_, true);
                std::fill(lane.begin(), lane.end(), 0.0f);
                ClipLane::renderBlock(t.lane, library_, start, static_cast<std::uint32_t>(rate_), 2, lane.data(), frames);
                float* out = mix.stereo.data() + at * 2;
                for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * 2; ++i) out[i] += lane[i] * t.gain;
            }
            const std::uint64_t done = at + frames;
            if (progress) progress(static_cast<std::uint32_t>(std::min<std::uint64_t>(79, done * 79 / mix.frames)));
        }
        if (cancel.load()) throw std::runtime_error("Export cancelled");
        return mix;
    }

private:
    const daw::SampleLibrary& library_;
    std::int32_t rate_ = 48000;
    double end_ = 0.0;
    std::vector<TrackCopy> tracks_;
    std::vector<ExportTranscriptSegment> transcript_;
};

void appendEscaped(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n' || c == '\r') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace

std::unique_ptr<ExportSnapshot> captureExportSnapshot(daw::DawEngine& engine) {
    return std::make_unique<TimelineExportSnapshot>(engine);
}

std::string transcriptJson(const std::vector<ExportTranscriptSegment>& segments) {
    std::string out = "{\"sampleRate\":16000,\"source\":\"parakeet\",\"segments\":[";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (i > 0) out.push_back(',');
        out += "{\"t0Ms\":" + std::to_string(s.t0Ms) + ",\"t1Ms\":" + std::to_string(s.t1Ms) + ",\"text\":";
        appendEscaped(out, s.text);
        out += ",\"words\":[";
        for (std::size_t j = 0; j < s.words.size(); ++j) {
            const auto& w = s.words[j];
            if (j > 0) out.push_back(',');
            out += "{\"t0Ms\":" + std::to_string(static_cast<std::int64_t>(1000.0 * w.startSeconds)) +
                   ",\"t1Ms\":" + std::to_string(static_cast<std::int64_t>(1000.0 * w.endSeconds)) + ",\"text\":";
            appendEscaped(out, w.text);
            char number[32];
            // snprintf's %g follows the C locale's point unless the program changed LC_NUMERIC.
            std::snprintf(number, sizeof number, "%g", static_cast<double>(w.confidence));
            out += ",\"confidence\":";
            out += number;
            out.push_back('}');
        }
        out += "]}";
    }
    out += "]}\n";
    return out;
}

std::string exportFileBase(const std::string& name) {
    if (name.empty()) return "export";
    std::string out = name;
    for (auto& c : out) {
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace daw::commands
