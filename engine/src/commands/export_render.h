#pragma once
// What an export renders: the session frozen on the session thread (tracks, buses, clips, effect
// chains with their plug-in states), rendered on the export's own thread by a second engine that
// never opens a device.

#include "core/daw_engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace daw::commands {

struct ExportTranscriptWord {
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    std::string text;
    float confidence = 0.0f;
};

struct ExportTranscriptSegment {
    std::int64_t t0Ms = 0;
    std::int64_t t1Ms = 0;
    std::string text;
    std::vector<ExportTranscriptWord> words;
};

struct ExportMix {
    std::vector<float> stereo;  // interleaved
    std::uint64_t frames = 0;
    std::int32_t sampleRate = 48000;
    std::vector<std::string> warnings;
    std::vector<ExportTranscriptSegment> transcript;
};

class ExportSnapshot {
public:
    virtual ~ExportSnapshot() = default;
    // Renders the mix; `progress` gets percentages up to 79. Throws std::runtime_error
    // ("Export cancelled") as soon as it sees `cancel` set.
    virtual ExportMix render(const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress) = 0;
};

// The session of the live engine (session thread); `runner` runs the plug-in state reads on the
// thread that owns the plug-ins. Throws with the user's sentence when the capture fails.
std::unique_ptr<ExportSnapshot> captureExportSnapshot(daw::DawEngine& engine, const daw::DawEngine::ThreadRunner& runner);

// The transcript file's single line: no whitespace, texts escaped (backslash before a backslash or
// a double quote, line breaks as spaces), confidences as printf's %g; C locale throughout.
std::string transcriptJson(const std::vector<ExportTranscriptSegment>& segments);

// A name with the characters file names cannot hold replaced by "_"; empty gives "export".
std::string exportFileBase(const std::string& name);

}  // namespace daw::commands
