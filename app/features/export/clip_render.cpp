#include "export/clip_render.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace qm::exporting {

namespace {

void later(std::function<void(ClipRenderOutcome)> done, ClipRenderOutcome outcome) {
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

nlohmann::ordered_json ClipExportPreset::format() const {
    return {{"channels", channels}, {"sampleRate", sampleRate}, {"sampleFormat", sampleFormat}};
}

const std::vector<ClipExportPreset>& builtInClipExportPresets() {
    static const std::vector<ClipExportPreset> presets = {
        {"studio-full-fx-v1", "Full FX graph, mono 48 kHz 24-bit, 4 s tail", 1, 48000, "pcm24", 4000, 100, ""},
        {"studio-fx-stereo-v1", "Full FX graph, stereo 48 kHz 24-bit, 4 s tail", 2, 48000, "pcm24", 4000, 100, ""},
    };
    return presets;
}

nlohmann::ordered_json buildClipRenderRequest(const ClipExportItem& item, const ClipExportPreset& preset, const std::string& projectPath) {
    nlohmann::ordered_json r;
    r["schema"] = "veln.studio-clip-render";
    r["version"] = 1;
    r["project"] = projectPath;
    r["input"] = item.inputPath;
    r["regionFrames"] = {item.region.first, item.region.second};
    r["track"] = item.track;
    r["bus"] = item.bus;
    r["tailMs"] = preset.tailMs;
    r["preRollMs"] = 100;
    r["format"] = preset.format();
    r["presetHash"] = preset.presetHash.empty() ? preset.id : preset.presetHash;
    if (item.captureFxSnapshot) r["captureFxSnapshot"] = true;
    if (item.fxSnapshot) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& o : *item.fxSnapshot) list.push_back(nlohmann::ordered_json::parse(o.dump()));
        r["fxSnapshot"] = std::move(list);
    }
    return r;
}

QStringList clipRenderArguments(const ClipRenderPaths& paths) {
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    return {QStringLiteral("--render-clip"), QStringLiteral("--request"), q(paths.request), QStringLiteral("--out"), q(paths.output),
            QStringLiteral("--report"), q(paths.report), QStringLiteral("--cancel-file"), q(paths.cancel)};
}

nlohmann::json readClipRenderReport(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
    const QByteArray bytes = file.readAll();
    auto parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

void NoClipRenderLauncher::run(const ClipRenderPaths&, std::function<void(ClipRenderOutcome)> done) {
    later(std::move(done), {kExitCouldNotStart, {{"ok", false}, {"error", "No audio engine program to run."}}});
}

void ProcessClipRenderLauncher::run(const ClipRenderPaths& paths, std::function<void(ClipRenderOutcome)> done) {
    auto* process = new QProcess;
    process->setProgram(program_);
    process->setArguments(clipRenderArguments(paths));
    process->setStandardOutputFile(QProcess::nullDevice());
    struct Run {
        QByteArray standardError;
        bool timedOut = false;
        bool finished = false;
    };
    auto run = std::make_shared<Run>();
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    const auto minutes = std::to_string(std::chrono::duration_cast<std::chrono::minutes>(timeout_).count());
    const std::string reportPath = paths.report;
    const auto finish = [process, run, done, reportPath, minutes](std::int64_t exitCode, const QString& launchError) {
        if (run->finished) return;
        run->finished = true;
        process->disconnect();
        process->deleteLater();
        if (!launchError.isNull()) {
            later(done, {kExitCouldNotStart,
                         {{"ok", false}, {"error", "Could not start the audio engine: " + launchError.toStdString()}, {"errorCode", "launch-failed"}}});
            return;
        }
        ClipRenderOutcome outcome{run->timedOut ? kExitTimedOut : exitCode, readClipRenderReport(reportPath)};
        if (run->timedOut) {
            outcome.report["ok"] = false;
            outcome.report["error"] = "The render did not finish in " + minutes + " minutes and was stopped.";
            outcome.report["errorCode"] = "timeout";
        }
        const std::string errorText = trimmed(QString::fromUtf8(run->standardError).toStdString());
        if (outcome.report.empty() && !errorText.empty()) outcome.report = {{"ok", false}, {"error", errorText}};
        later(done, std::move(outcome));
    };
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, run] { run->standardError += process->readAllStandardError(); });
    QObject::connect(process, &QProcess::finished, process, [process, run, finish](int code, QProcess::ExitStatus) {
        run->standardError += process->readAllStandardError();
        finish(code, QString());
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(kExitCouldNotStart, process->errorString());
    });
    QObject::connect(timer, &QTimer::timeout, process, [process, run] {
        run->timedOut = true;
        process->kill();
    });
    timer->start(timeout_);
    process->start();
}

}  // namespace qm::exporting
