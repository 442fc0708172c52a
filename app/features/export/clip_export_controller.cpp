#include "export/clip_export_controller.h"

#include "connection/supervisor/engine_secrets.h"
#include "state/app_providers.h"

#include <QCoreApplication>
#include <QDir>

#include <cmath>

namespace qm::exporting {

namespace {

std::uint32_t le32(const QByteArray& b, std::int64_t at) {
    const auto u = [&](std::int64_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[static_cast<qsizetype>(i)])); };
    return u(at) | u(at + 1) << 8 | u(at + 2) << 16 | u(at + 3) << 24;
}

std::string cutAtLastSeparator(const std::string& path) {
    const auto at = path.find_last_of("/\\");
    if (at == std::string::npos || at == 0) return {};
    return path.substr(0, at);
}

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace

int ClipExportState::count(ClipExportStatus status) const {
    int n = 0;
    for (const auto& r : results) n += r.status == status;
    return n;
}

bool ClipExportState::anyRetryable() const { return count(ClipExportStatus::failed) + count(ClipExportStatus::cancelled) > 0; }

std::string ClipExportState::summary() const {
    if (results.empty()) return {};
    std::string s = std::to_string(count(ClipExportStatus::done)) + " of " + std::to_string(results.size()) + " written";
    if (const int f = count(ClipExportStatus::failed)) s += " -- " + std::to_string(f) + " failed";
    if (const int c = count(ClipExportStatus::cancelled)) s += " -- " + std::to_string(c) + " cancelled";
    return s;
}

std::optional<std::int64_t> readWavSampleRate(const QByteArray& bytes) {
    const std::int64_t size = bytes.size();
    if (size < 28 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
    // 64-bit offsets: no chunk size can wrap the walk back, and it ends at the bytes read.
    std::int64_t offset = 12;
    while (offset + 8 <= size) {
        const std::uint32_t chunkSize = le32(bytes, offset + 4);
        if (bytes.mid(static_cast<qsizetype>(offset), 4) == "fmt ") {
            if (offset + 16 > size) return std::nullopt;
            return le32(bytes, offset + 12);
        }
        offset += 8 + static_cast<std::int64_t>(chunkSize) + (chunkSize & 1);
    }
    return std::nullopt;
}

std::optional<ClipExportTarget> clipExportTargetFromMixExport(const std::vector<std::string>& written) {
    if (written.empty()) return std::nullopt;
    const auto folder = cutAtLastSeparator(written[0]);
    if (folder.empty()) return std::nullopt;
    const char separator = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos ? '\\' : '/';
    return ClipExportTarget{folder + separator + "clips", cutAtLastSeparator(cutAtLastSeparator(folder))};
}

std::vector<ClipExportItem> clipExportItems(const std::vector<timeline::TimelineClip>& clips, const std::string& inputPath, std::int64_t rate) {
    std::vector<ClipExportItem> items;
    for (const auto& c : clips) {
        // A value that is not a number passes these checks, as the comparisons below say.
        if (rate <= 0 || c.duration <= 0 || c.sourceOffset < 0) continue;
        const auto start = std::llround(c.sourceOffset * static_cast<double>(rate));
        const auto end = std::llround((c.sourceOffset + c.duration) * static_cast<double>(rate));
        if (!(start < end)) continue;
        ClipExportItem item;
        item.id = std::to_string(c.id);
        item.name = "clip-" + std::to_string(c.id);
        item.inputPath = trimmed(inputPath);
        item.region = {start, end};
        items.push_back(std::move(item));
    }
    return items;
}

const state::Provider<std::shared_ptr<ClipRenderLauncher>> clipRenderLauncherProvider{
    "clipRenderLauncherProvider", [](state::Ref& r) -> std::shared_ptr<ClipRenderLauncher> {
        const auto& connection = r.watch(state::engineConnectionProvider);
        const auto& target = connection->state().target;
        if (target && !target->isLoopback()) return nullptr;
        const auto found = connection::locateEngineExecutable(QCoreApplication::applicationDirPath(), std::nullopt);
        if (!found.path) return nullptr;
        return std::make_shared<ProcessClipRenderLauncher>(*found.path);
    }};

const state::Provider<std::string> clipExportWorkDirProvider{"clipExportWorkDirProvider",
                                                             [](state::Ref&) { return QDir::tempPath().toStdString(); }};

const state::Provider<ClipExportNaming> clipExportNamingProvider{"clipExportNamingProvider",
                                                                 [](state::Ref&) -> ClipExportNaming { return defaultClipExportName; }};

const state::Provider<std::function<std::vector<timeline::TimelineClip>()>> selectedTimelineClipsProvider{
    "selectedTimelineClipsProvider",
    [](state::Ref&) -> std::function<std::vector<timeline::TimelineClip>()> { return [] { return std::vector<timeline::TimelineClip>(); }; }};

const state::Provider<std::shared_ptr<ClipExportController>> clipExportProvider{
    "clipExportProvider", [](state::Ref& r) { return std::make_shared<ClipExportController>(r.container()); }};

ClipExportController::ClipExportController(state::ProviderContainer& container) : container_(container) {}

void ClipExportController::set(ClipExportState next) {
    state_ = std::move(next);
    Q_EMIT changed();
}

void ClipExportController::prepare(const std::vector<ClipExportItem>& items) {
    if (state_.running) return;
    items_ = items;
    prepared_ = true;
    auto launcher = container_.read(clipRenderLauncherProvider);
    if (!launcher) launcher = std::make_shared<NoClipRenderLauncher>();
    auto owner = std::make_shared<ClipExportRunner*>(nullptr);
    runner_ = std::make_shared<ClipExportRunner>(launcher, container_.read(clipExportWorkDirProvider),
                                                 [this, owner](const ClipExportRunner::Results& results) {
                                                     // Only the live runner's results reach the state.
                                                     if (*owner != runner_.get()) return;
                                                     auto next = state_;
                                                     next.results = results;
                                                     set(std::move(next));
                                                 });
    *owner = runner_.get();
    runner_->prepare(items_, state_.preset, state_.outDir, container_.read(clipExportNamingProvider));
    auto next = state_;
    next.results = runner_->results();
    next.notice.clear();
    set(std::move(next));
}

void ClipExportController::rename() {
    if (state_.running || !prepared_ || state_.count(ClipExportStatus::done) > 0) return;
    prepare(items_);
}

void ClipExportController::setPreset(const ClipExportPreset& preset) {
    auto next = state_;
    next.preset = preset;
    set(std::move(next));
    rename();
}

void ClipExportController::setPaths(std::optional<std::string> projectPath, std::optional<std::string> outDir) {
    auto next = state_;
    if (projectPath) next.projectPath = *projectPath;
    if (outDir) next.outDir = *outDir;
    set(std::move(next));
    rename();
}

std::optional<std::string> ClipExportController::refusal() const {
    if (state_.results.empty()) return "Nothing to export.";
    if (trimmed(state_.projectPath).empty()) return "Choose the saved project folder first: its FX chains are what the render uses.";
    if (trimmed(state_.outDir).empty())
        for (const auto& r : state_.results)
            if (!r.item.outputPath) return "Choose an output folder.";
    if (!container_.read(clipRenderLauncherProvider))
        return "The audio engine program was not found on this computer, so a clip cannot be rendered here.";
    return std::nullopt;
}

void ClipExportController::launch(const std::function<void(ClipExportRunner&, ClipExportRunner::Done)>& how) {
    if (const auto why = refusal()) {
        auto next = state_;
        next.notice = *why;
        set(std::move(next));
        return;
    }
    if (!runner_ || state_.running) return;
    auto next = state_;
    next.running = true;
    next.notice.clear();
    set(std::move(next));
    std::weak_ptr<ClipExportRunner> weak = runner_;
    how(*runner_, [this, weak](std::optional<std::string> error) {
        auto runner = weak.lock();
        if (!runner || runner != runner_) return;
        auto done = state_;
        done.running = false;
        done.results = runner->results();
        if (error) done.notice = "Could not run the render: " + *error;
        set(std::move(done));
    });
}

void ClipExportController::start() {
    launch([this](ClipExportRunner& r, ClipExportRunner::Done done) { r.runQueued(state_.preset, state_.projectPath, std::move(done)); });
}

void ClipExportController::retryFailed() {
    if (!runner_ || state_.running) return;
    launch([this](ClipExportRunner& r, ClipExportRunner::Done done) { r.retryFailed(state_.preset, state_.projectPath, std::move(done)); });
}

void ClipExportController::retryOne(const std::string& itemId) {
    if (!runner_ || state_.running) return;
    launch([this, itemId](ClipExportRunner& r, ClipExportRunner::Done done) {
        r.retryOne(itemId, state_.preset, state_.projectPath, std::move(done));
    });
}

void ClipExportController::cancel() {
    if (runner_) runner_->cancel();
}

}  // namespace qm::exporting
