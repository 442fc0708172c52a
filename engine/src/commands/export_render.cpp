#include "commands/export_render.h"

#include "core/offline_export.h"
#include "stt/stt_export.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace daw::commands {
namespace {

class OfflineExportSnapshot final : public ExportSnapshot {
public:
    OfflineExportSnapshot(daw::DawEngine& engine, const daw::DawEngine::ThreadRunner& runner)
        : snapshot_(engine.captureOfflineSnapshot(runner)), preferences_(engine.recordingPreferences()) {}

    ExportMix render(const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress) override {
        // Everything of the offline engine, its plug-ins included, lives and dies on this thread.
        daw::DawEngine offline(false);
        offline.setRecordingPreferences(preferences_);
        offline.loadOfflineSnapshot(snapshot_, cancel);
        ExportMix mix;
        mix.sampleRate = static_cast<std::int32_t>(snapshot_.sampleRate);
        const auto here = [](const std::function<void()>& fn) { fn(); };
        offline.exportAudio(mix.stereo, here, &mix.warnings, cancel, progress);
        mix.frames = mix.stereo.size() / 2;
        for (const auto& segment : offline.exportTranscript()) {
            ExportTranscriptSegment s;
            s.t0Ms = segment.startMs;
            s.t1Ms = segment.endMs;
            s.text = segment.text;
            for (const auto& w : segment.words) s.words.push_back({w.start, w.end, w.text, w.confidence});
            mix.transcript.push_back(std::move(s));
        }
        if (cancel.load()) throw std::runtime_error("Export cancelled");
        return mix;
    }

private:
    daw::OfflineSnapshot snapshot_;
    std::array<double, 8> preferences_;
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

std::unique_ptr<ExportSnapshot> captureExportSnapshot(daw::DawEngine& engine, const daw::DawEngine::ThreadRunner& runner) {
    return std::make_unique<OfflineExportSnapshot>(engine, runner);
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
