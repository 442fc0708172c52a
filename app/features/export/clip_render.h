#pragma once
// One clip render through the engine program's clip render mode: the clip and preset records,
// the request the app writes, the nine-argument command line, and the launcher that runs the
// program once and turns its end (exit code, report file, standard error) into an outcome.

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::exporting {

struct ClipExportItem {
    std::string id;
    std::string name;
    std::string inputPath;
    std::pair<std::int64_t, std::int64_t> region{0, 0};  // frames of the source, start < end
    std::string track = "selected";
    std::string bus = "selected";
    std::optional<std::string> outputPath;
    bool captureFxSnapshot = false;
    std::optional<std::vector<nlohmann::json>> fxSnapshot;
};

struct ClipExportPreset {
    std::string id;
    std::string label;
    int channels = 1;
    int sampleRate = 48000;
    std::string sampleFormat = "pcm24";
    int tailMs = 4000;
    int preRollMs = 100;
    std::string presetHash;
    nlohmann::ordered_json format() const;
    bool operator==(const ClipExportPreset&) const = default;
};

// The built-in presets, in dropdown order; the first is the default.
const std::vector<ClipExportPreset>& builtInClipExportPresets();

nlohmann::ordered_json buildClipRenderRequest(const ClipExportItem& item, const ClipExportPreset& preset, const std::string& projectPath);

struct ClipRenderPaths {
    std::string cancel;
    std::string output;
    std::string report;
    std::string request;
};
QStringList clipRenderArguments(const ClipRenderPaths& paths);

struct ClipRenderOutcome {
    std::int64_t exitCode = 0;  // -1: could not start; -2: stopped at the time-out
    nlohmann::json report = nlohmann::json::object();
};

inline constexpr std::int64_t kExitCouldNotStart = -1;
inline constexpr std::int64_t kExitTimedOut = -2;
inline constexpr std::int64_t kExitCancelled = 6;

class ClipRenderLauncher {
public:
    virtual ~ClipRenderLauncher() = default;
    // Runs one render; done is called once, on a later turn of the event loop, never with a failure
    // of its own.
    virtual void run(const ClipRenderPaths& paths, std::function<void(ClipRenderOutcome)> done) = 0;
};

// Starts the engine program directly (no shell), in the app's working folder with its environment.
class ProcessClipRenderLauncher : public ClipRenderLauncher {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{300000};
    explicit ProcessClipRenderLauncher(QString program, std::chrono::milliseconds timeout = kDefaultTimeout)
        : program_(std::move(program)), timeout_(timeout) {}
    void run(const ClipRenderPaths& paths, std::function<void(ClipRenderOutcome)> done) override;
    const QString& program() const { return program_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    QString program_;
    std::chrono::milliseconds timeout_;
};

// There is no engine program to run: every render ends at once with exit -1.
class NoClipRenderLauncher : public ClipRenderLauncher {
public:
    void run(const ClipRenderPaths& paths, std::function<void(ClipRenderOutcome)> done) override;
};

// Reads a report file: its JSON object, or an empty object for a missing, unreadable or bad file.
nlohmann::json readClipRenderReport(const std::string& path);

}  // namespace qm::exporting
