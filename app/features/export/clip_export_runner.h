#pragma once
// A queue of clip renders run one after another through a launcher: one result per clip with
// its status, message and report, cancelling the run and retrying the failed or cancelled ones.
// Each render gets its own private work folder with the request, report and cancel files.

#include "export/clip_render.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::exporting {

enum class ClipExportStatus { queued, running, done, failed, cancelled };

struct ClipExportResult {
    ClipExportItem item;
    std::string outputPath;
    ClipExportStatus status = ClipExportStatus::queued;
    std::string message;
    std::string errorCode;
    std::vector<std::string> warnings;
    std::int64_t frames = 0;
    std::optional<double> peakDbfs;
    bool tailTruncated = false;
    int attempts = 0;
    nlohmann::json report = nlohmann::json::object();
};

using ClipExportNaming = std::function<std::string(const ClipExportItem&, const ClipExportPreset&, const std::string& outDir)>;
std::string defaultClipExportName(const ClipExportItem& item, const ClipExportPreset& preset, const std::string& outDir);

// The result of a render's outcome; throws for a report member of the wrong JSON type.
ClipExportResult resultFromOutcome(const ClipExportResult& previous, const ClipRenderOutcome& outcome);

class ClipExportRunner {
public:
    using Results = std::vector<ClipExportResult>;
    // Called when a run is over; with a text when the run stopped on an error of its own.
    using Done = std::function<void(std::optional<std::string> error)>;

    ClipExportRunner(std::shared_ptr<ClipRenderLauncher> launcher, std::string workDir, std::function<void(const Results&)> onChange = {});
    ~ClipExportRunner();

    void prepare(const std::vector<ClipExportItem>& items, const ClipExportPreset& preset, const std::string& outDir,
                 ClipExportNaming naming = defaultClipExportName);
    // Renders every queued result; a call while a run is in progress returns at once (done is
    // called with no error).
    void runQueued(const ClipExportPreset& preset, const std::string& projectPath, Done done = {});
    void cancel();
    void retryFailed(const ClipExportPreset& preset, const std::string& projectPath, Done done = {});
    void retryOne(const std::string& itemId, const ClipExportPreset& preset, const std::string& projectPath, Done done = {});

    const Results& results() const { return results_; }
    bool busy() const { return busy_; }

private:
    struct Run;
    void publish(Results next);
    void replace(std::size_t i, ClipExportResult result);
    void requeue(const std::function<bool(const ClipExportResult&)>& which);
    void next();
    void render(std::size_t i);
    void end(std::optional<std::string> error);

    std::shared_ptr<ClipRenderLauncher> launcher_;
    std::string workDir_;
    std::function<void(const Results&)> onChange_;
    Results results_;
    bool cancelRequested_ = false;
    std::optional<std::string> currentCancelFile_;
    bool busy_ = false;
    std::unique_ptr<Run> run_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::exporting
