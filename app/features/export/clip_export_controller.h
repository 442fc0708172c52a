#pragma once
// The app-wide clip export: the selected timeline clips rendered one by one through a saved
// project's effect chains by the engine program. Its state (preset, folders, results and the
// runner) outlives the dialog.

#include "export/clip_export_runner.h"
#include "state/provider.h"
#include "timeline/clip.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::exporting {

struct ClipExportState {
    std::vector<ClipExportResult> results;
    bool running = false;
    ClipExportPreset preset = builtInClipExportPresets().front();
    std::string projectPath;
    std::string outDir;
    std::string notice;

    int count(ClipExportStatus status) const;
    bool anyRetryable() const;
    std::string summary() const;
};

// The sample rate from a WAV file's first bytes, or none.
std::optional<std::int64_t> readWavSampleRate(const QByteArray& bytes);

struct ClipExportTarget {
    std::string outDir;
    std::string projectPath;
};
// A "clips" folder inside the last mix export's folder, and the project folder two levels above it.
std::optional<ClipExportTarget> clipExportTargetFromMixExport(const std::vector<std::string>& written);

// One item per clip with a valid region of a source at the rate; clips without one are skipped.
std::vector<ClipExportItem> clipExportItems(const std::vector<timeline::TimelineClip>& clips, const std::string& inputPath, std::int64_t rate);

// The launcher to use, or none: for an engine on another computer, or without an engine program
// beside the app.
extern const state::Provider<std::shared_ptr<ClipRenderLauncher>> clipRenderLauncherProvider;
extern const state::Provider<std::string> clipExportWorkDirProvider;
extern const state::Provider<ClipExportNaming> clipExportNamingProvider;
// The clips selected on the timeline, in display order; none while the timeline has not been made.
extern const state::Provider<std::function<std::vector<timeline::TimelineClip>()>> selectedTimelineClipsProvider;

class ClipExportController : public state::Notifier {
    Q_OBJECT
public:
    explicit ClipExportController(state::ProviderContainer& container);
    const ClipExportState& state() const { return state_; }

    void prepare(const std::vector<ClipExportItem>& items);
    void setPreset(const ClipExportPreset& preset);
    void setPaths(std::optional<std::string> projectPath, std::optional<std::string> outDir);
    void start();
    void retryFailed();
    void retryOne(const std::string& itemId);
    void cancel();
    // The first refusal that applies to an export now, or none.
    std::optional<std::string> refusal() const;

private:
    void set(ClipExportState next);
    void rename();
    void launch(const std::function<void(ClipExportRunner&, ClipExportRunner::Done)>& how);

    state::ProviderContainer& container_;
    ClipExportState state_;
    std::shared_ptr<ClipExportRunner> runner_;
    std::vector<ClipExportItem> items_;
    bool prepared_ = false;
};

extern const state::Provider<std::shared_ptr<ClipExportController>> clipExportProvider;

}  // namespace qm::exporting
