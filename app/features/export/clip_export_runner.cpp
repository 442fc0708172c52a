#include "export/clip_export_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoreApplication>

#include <filesystem>
#include <regex>
#include <stdexcept>

namespace qm::exporting {

namespace {

std::string clean(const std::string& text) {
    static const std::regex other("[^A-Za-z0-9._-]+"), dots("\\.{2,}"), edges("^[._]+|[._]+$");
    std::string s = std::regex_replace(text, other, "_");
    s = std::regex_replace(s, dots, ".");
    return std::regex_replace(s, edges, "");
}

void writeText(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path + ": " + file.errorString().toStdString());
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

// The run in progress: its caller's continuation, the preset and project, and the work folder
// of the render under way.
struct ClipExportRunner::Run {
    ClipExportPreset preset;
    std::string projectPath;
    Done done;
    std::size_t index = 0;
    std::unique_ptr<QTemporaryDir> work;
};

std::string defaultClipExportName(const ClipExportItem& item, const ClipExportPreset& preset, const std::string& outDir) {
    std::string name;
    for (const auto& part : {clean(item.name), clean(item.id), clean(preset.id)})
        if (!part.empty()) name += (name.empty() ? "" : "-") + part;
    return (std::filesystem::path(outDir) / (name + ".wav")).string();
}

ClipExportResult resultFromOutcome(const ClipExportResult& previous, const ClipRenderOutcome& outcome) {
    const auto& r = outcome.report;
    const auto member = [&r](const char* key) -> const nlohmann::json* {
        const auto it = r.find(key);
        return it == r.end() || it->is_null() ? nullptr : &*it;
    };
    const auto text = [&](const char* key) -> std::string {
        const auto* v = member(key);
        if (!v) return {};
        if (!v->is_string()) throw std::runtime_error(std::string("the report's ") + key + " is not a text");
        return v->get<std::string>();
    };
    ClipExportResult next = previous;
    next.warnings.clear();
    if (const auto* w = member("warnings")) {
        if (!w->is_array()) throw std::runtime_error("the report's warnings are not a list");
        for (const auto& entry : *w) next.warnings.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
    }
    const auto* frames = member("frames");
    const auto* peak = member("peakDbfs");
    if ((frames && !frames->is_number()) || (peak && !peak->is_number())) throw std::runtime_error("the report's frames or peak is not a number");
    const std::string error = text("error");
    const std::string errorCode = text("errorCode");
    next.report = r;
    const auto ok = member("ok");
    if (outcome.exitCode == 0 && ok && ok->is_boolean() && ok->get<bool>()) {
        next.status = ClipExportStatus::done;
        next.frames = frames ? frames->get<std::int64_t>() : 0;
        next.message = std::to_string(next.frames) + " frames";
        next.peakDbfs = peak ? std::optional<double>(peak->get<double>()) : std::nullopt;
        const auto* tail = member("tailTruncated");
        next.tailTruncated = tail && tail->is_boolean() && tail->get<bool>();
        next.errorCode.clear();
        return next;
    }
    const bool cancelled = outcome.exitCode == kExitCancelled || errorCode == "cancelled";
    next.status = cancelled ? ClipExportStatus::cancelled : ClipExportStatus::failed;
    if (cancelled)
        next.message = "Cancelled. The existing file, if any, was not touched.";
    else if (!trimmed(error).empty())
        next.message = trimmed(error);
    else
        next.message = "The render failed (exit " + std::to_string(outcome.exitCode) + ").";
    next.errorCode = errorCode;
    return next;
}

ClipExportRunner::ClipExportRunner(std::shared_ptr<ClipRenderLauncher> launcher, std::string workDir, std::function<void(const Results&)> onChange)
    : launcher_(std::move(launcher)), workDir_(std::move(workDir)), onChange_(std::move(onChange)) {}

ClipExportRunner::~ClipExportRunner() { *alive_ = false; }

void ClipExportRunner::publish(Results next) {
    results_ = std::move(next);
    if (onChange_) onChange_(results_);
}

void ClipExportRunner::replace(std::size_t i, ClipExportResult result) {
    auto next = results_;
    next[i] = std::move(result);
    publish(std::move(next));
}

void ClipExportRunner::prepare(const std::vector<ClipExportItem>& items, const ClipExportPreset& preset, const std::string& outDir,
                               ClipExportNaming naming) {
    Results next;
    for (const auto& item : items) {
        ClipExportResult r;
        r.item = item;
        r.outputPath = item.outputPath ? *item.outputPath : naming(item, preset, outDir);
        next.push_back(std::move(r));
    }
    publish(std::move(next));
}

void ClipExportRunner::runQueued(const ClipExportPreset& preset, const std::string& projectPath, Done done) {
    if (busy_) {
        if (done) done(std::nullopt);
        return;
    }
    busy_ = true;
    cancelRequested_ = false;
    run_ = std::make_unique<Run>();
    run_->preset = preset;
    run_->projectPath = projectPath;
    run_->done = std::move(done);
    next();
}

void ClipExportRunner::next() {
    while (run_->index < results_.size()) {
        const std::size_t i = run_->index++;
        if (results_[i].status != ClipExportStatus::queued) continue;
        if (cancelRequested_) {
            auto r = results_[i];
            r.status = ClipExportStatus::cancelled;
            r.message = "Cancelled before it started.";
            replace(i, std::move(r));
            continue;
        }
        try {
            render(i);
        } catch (const std::exception& e) {
            end(std::string(e.what()));
        }
        return;
    }
    end(std::nullopt);
}

void ClipExportRunner::end(std::optional<std::string> error) {
    busy_ = false;
    auto done = std::move(run_->done);
    run_.reset();
    if (done) done(std::move(error));
}

void ClipExportRunner::render(std::size_t i) {
    // A private folder (0700) per render: no other user can read the request or swap a file.
    const QString pattern = QDir(QString::fromStdString(workDir_))
                                .filePath(QStringLiteral("clip-export-%1-%2-XXXXXX")
                                              .arg(QDateTime::currentMSecsSinceEpoch() * 1000)
                                              .arg(i));
    QDir().mkpath(QString::fromStdString(workDir_));
    auto work = std::make_unique<QTemporaryDir>(pattern);
    if (!work->isValid()) throw std::runtime_error("cannot create the work folder: " + work->errorString().toStdString());
    ClipRenderPaths paths;
    paths.request = work->filePath(QStringLiteral("request.json")).toStdString();
    paths.report = work->filePath(QStringLiteral("report.json")).toStdString();
    paths.cancel = work->filePath(QStringLiteral("cancel")).toStdString();
    paths.output = results_[i].outputPath;
    run_->work = std::move(work);

    auto running = results_[i];
    running.status = ClipExportStatus::running;
    running.message.clear();
    running.attempts += 1;
    replace(i, running);

    const auto fail = [this, i](const std::string& why) {
        auto r = results_[i];
        r.status = ClipExportStatus::failed;
        r.message = "Could not run the render: " + why;
        replace(i, std::move(r));
    };
    const auto cleanUp = [this] {
        currentCancelFile_.reset();
        if (run_) run_->work.reset();  // removes only the folder it made, without following links
    };
    try {
        const auto folder = std::filesystem::path(paths.output).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder);
        writeText(paths.request, QByteArray::fromStdString(buildClipRenderRequest(running.item, run_->preset, run_->projectPath).dump()));
        currentCancelFile_ = paths.cancel;
        if (cancelRequested_) writeText(paths.cancel, "cancel");
    } catch (const std::exception& e) {
        fail(e.what());
        cleanUp();
        QTimer::singleShot(0, QCoreApplication::instance(), [this, alive = alive_] {
            if (*alive) next();
        });
        return;
    }
    launcher_->run(paths, [this, i, alive = alive_, fail, cleanUp](ClipRenderOutcome outcome) {
        if (!*alive) return;
        try {
            replace(i, resultFromOutcome(results_[i], outcome));
        } catch (const std::exception& e) {
            fail(e.what());
        }
        cleanUp();
        next();
    });
}

void ClipExportRunner::cancel() {
    cancelRequested_ = true;
    if (currentCancelFile_) {
        try {
            writeText(*currentCancelFile_, "cancel");
        } catch (...) {
        }
    }
}

void ClipExportRunner::requeue(const std::function<bool(const ClipExportResult&)>& which) {
    auto next = results_;
    for (auto& r : next) {
        if ((r.status == ClipExportStatus::failed || r.status == ClipExportStatus::cancelled) && which(r)) {
            r.status = ClipExportStatus::queued;
            r.message.clear();
            r.errorCode.clear();
        }
    }
    publish(std::move(next));
}

void ClipExportRunner::retryFailed(const ClipExportPreset& preset, const std::string& projectPath, Done done) {
    if (busy_) {
        if (done) done(std::nullopt);
        return;
    }
    requeue([](const ClipExportResult&) { return true; });
    runQueued(preset, projectPath, std::move(done));
}

void ClipExportRunner::retryOne(const std::string& itemId, const ClipExportPreset& preset, const std::string& projectPath, Done done) {
    if (busy_) {
        if (done) done(std::nullopt);
        return;
    }
    requeue([&itemId](const ClipExportResult& r) { return r.item.id == itemId; });
    runQueued(preset, projectPath, std::move(done));
}

}  // namespace qm::exporting
