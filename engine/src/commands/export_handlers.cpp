// Command handlers: the export queue. One export renders at a time on its own thread, in request
// order; the others wait listed in the job list. Progress, results and the next job's start are
// the session's; the render works on a copy of the timeline, never on the live engine.

#include "commands/control_session.h"
#include "commands/export_render.h"
#include "commands/handler_table.h"
#include "commands/project_names.h"

#include "base/data_paths.h"
#include "net/messages.h"
#include "storage/export_writers.h"

#include <fstream>

namespace fs = std::filesystem;

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {
constexpr std::string_view kCancelled = "Export cancelled";
}  // namespace

void ControlSession::sendExportList() {
    wire::S2C_ExportList m;
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        for (const auto& [jobId, info] : exportJobs_) m.jobs.push_back(info);
    }
    sendFrame(wire::encodeExportList(m));
}

bool ControlSession::handleExportAudio(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ExportAudio m;
    if (!wire::decodeExportAudio(p, n, m)) return false;
    const std::uint64_t jobId = nextExportJobId_.fetch_add(1);
    QueuedExport job{jobId, std::make_shared<std::atomic<bool>>(false), m.wav, m.opus, m.aac};
    bool startNow = false;
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        exportCancels_[jobId] = job.cancel;
        exportJobs_[jobId] = {jobId, audioTitle_.empty() ? engine_.audioTitle() : audioTitle_, 0, 100};
        if (exportRunning_) {
            exportQueue_.push_back(job);
        } else {
            exportRunning_ = startNow = true;
        }
    }
    sendExportList();
    if (startNow) startExportJob(job);
    return true;
}

bool ControlSession::handleCancelExport(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CancelExport m;
    if (!wire::decodeCancelExport(p, n, m)) return false;
    std::lock_guard<std::mutex> lock(jobsMutex_);
    if (const auto it = exportCancels_.find(m.jobId); it != exportCancels_.end()) it->second->store(true);
    return true;
}

void ControlSession::finishExport(std::uint64_t jobId, bool ok, std::vector<std::string> files,
                                  std::vector<std::string> errors) {
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        exportCancels_.erase(jobId);
        exportJobs_.erase(jobId);
    }
    wire::S2C_ExportResult r;
    r.jobId = jobId;
    r.ok = ok;
    r.filesWritten = std::move(files);
    r.errors = std::move(errors);
    controlSink_.broadcast(wire::encodeExportResult(r));
}

void ControlSession::startNextExport() {
    QueuedExport next;
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (exportQueue_.empty()) {
            exportRunning_ = false;
            return;
        }
        next = exportQueue_.front();
        exportQueue_.pop_front();
    }
    startExportJob(next);
}

void ControlSession::reportExportProgress(std::uint64_t jobId, std::uint32_t percent, std::uint32_t& highest) {
    if (percent <= highest) return;
    highest = percent;
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (const auto it = exportJobs_.find(jobId); it != exportJobs_.end()) it->second.completed = percent;
    }
    wire::S2C_ExportProgress m;
    m.jobId = jobId;
    m.completed = percent;
    m.total = 100;
    controlSink_.broadcast(wire::encodeExportProgress(m));
}

void ControlSession::startExportJob(const QueuedExport& job) {
    std::shared_ptr<ExportSnapshot> snapshot;
    std::string label;
    try {
        snapshot = captureExportSnapshot(engine_, [this](const std::function<void()>& fn) {
            if (!editorHost_.runOnUiThread(fn))
                throw std::runtime_error("the plug-in editor thread did not answer the export snapshot");
        });
        std::lock_guard<std::mutex> lock(jobsMutex_);
        label = exportJobs_[job.jobId].project;
    } catch (const std::exception& e) {
        finishExport(job.jobId, false, {}, {e.what()});
        startNextExport();
        return;
    }
    const fs::path folder = currentProjectDir_ / "export" /
                            (slugForFileName(label, "export") + "-" + formatLocalTimestamp() + "-" + std::to_string(job.jobId));
    const std::string base = exportFileBase(engine_.audioTitle());
    jobsInFlight_.fetch_add(1);
    workerThreads_.emplace_back([this, job, snapshot, folder, base] {
        std::vector<std::string> written, errors, warnings;
        std::string transcriptPath;
        std::error_code ec;
        const bool folderExisted = fs::exists(folder, ec);
        std::uint32_t highest = 0;
        const auto progress = [&](std::uint32_t percent) { reportExportProgress(job.jobId, percent, highest); };
        bool ok = false;
        try {
            ExportMix mix = snapshot->render(*job.cancel, progress);
            if (job.cancel->load()) throw std::runtime_error(std::string(kCancelled));
            progress(80);
            warnings = mix.warnings;
            try {
                fs::create_directories(folder);
                const fs::path path = folder / (base + ".transcript.json");
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                if (!out) throw std::runtime_error("Could not create transcript file: " + path.string());
                out << transcriptJson(mix.transcript);
                out.close();
                if (!out) throw std::runtime_error("Could not write transcript file: " + path.string());
                transcriptPath = path.string();
            } catch (const std::exception& e) {
                warnings.push_back(std::string("Transcript export failed: ") + e.what());
            }
            const daw::ExportFormats formats{job.wav, job.opus, job.aac, 0};
            const auto results = daw::writeExportFiles(
                folder, base, mix.stereo.data(), mix.frames, mix.sampleRate, formats,
                [&](std::int32_t done, std::int32_t total) {
                    if (total > 0) progress(static_cast<std::uint32_t>(80 + done * 20 / total));
                },
                job.cancel.get());
            written = results.written;
            ok = !written.empty();
            errors = results.errors;
        } catch (const std::exception& e) {
            ok = false;
            errors.push_back(e.what());
        }
        errors.insert(errors.end(), warnings.begin(), warnings.end());
        std::vector<std::string> files = written;
        if (!transcriptPath.empty()) files.push_back(transcriptPath);
        if (job.cancel->load()) {
            // A cancelled export takes back only what it wrote, and its folder if it made it.
            ok = false;
            if (std::find(errors.begin(), errors.end(), kCancelled) == errors.end()) errors.emplace_back(kCancelled);
            for (const auto& f : files) fs::remove(f, ec);
            if (!folderExisted && fs::is_empty(folder, ec)) fs::remove(folder, ec);
            files.clear();
        }
        finishExport(job.jobId, ok, std::move(files), std::move(errors));
        postCompletion([this] { startNextExport(); });
        jobsInFlight_.fetch_sub(1);
    });
}

void registerExportHandlers(HandlerTable& table) {
    table.add(MT::C2S_ExportAudio, &ControlSession::handleExportAudio);
    table.add(MT::C2S_CancelExport, &ControlSession::handleCancelExport);
}

}  // namespace daw::commands
