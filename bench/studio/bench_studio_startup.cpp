// The studio's start-up to its first frame: "main_enter" to "first_frame" of the real program's
// start-up log, against a minimal Qt program that stamps its first paint, both started the same
// way in the same run. Prints the ratio of the medians.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

QProcessEnvironment baseEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (e.value("DISPLAY").isEmpty() && e.value("WAYLAND_DISPLAY").isEmpty()) e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("HOME", home.path());
    e.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    e.insert("XDG_DATA_HOME", home.filePath("share"));
    e.insert("XDG_CONFIG_HOME", home.filePath("config"));
    e.insert("QUILLMERE_NO_FOCUS", "1");
    e.insert("DAW_NULL_AUDIO", "1");
    return e;
}

std::optional<double> baselineMs() {
    QTemporaryDir home;
    QProcess p;
    p.setProcessEnvironment(baseEnvironment(home));
    p.start(QStringLiteral(QM_BASELINE), {});
    if (!p.waitForFinished(60000)) return std::nullopt;
    bool ok = false;
    const double ms = p.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(ms) : std::nullopt;
}

// Milliseconds between two marks of a start-up log, or none while the later one is missing.
std::optional<double> between(const QString& log, const QString& from, const QString& to) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<double> a, b;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3) continue;
        if (parts[0] == from.toUtf8()) a = parts[2].toDouble();
        if (parts[0] == to.toUtf8()) b = parts[2].toDouble();
    }
    if (!a || !b) return std::nullopt;
    return *b - *a;
}

std::optional<double> studioMs() {
    QTemporaryDir home;
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString data = home.filePath("data");
    QDir().mkpath(data);
    QFile settings(data + "/settings.json");
    if (settings.open(QIODevice::WriteOnly))
        settings.write(R"({"module.terms.state.v1":"{\"version\":\"2026-10-11\",\"acceptedAt\":\"2026-12-01T10:00:00.000Z\"}"})");
    settings.close();
    QProcessEnvironment e = baseEnvironment(home);
    e.insert("QUILLMERE_DATA_DIR", data);
    e.insert("QUILLMERE_STARTUP_LOG", home.filePath("startup.log"));
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(QM_STUDIO), {});
    std::optional<double> ms;
    QElapsedTimer clock;
    clock.start();
    // The log is written by another process: look again until the mark is there.
    while (!ms && clock.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        p.waitForFinished(20);
        ms = between(home.filePath("startup.log"), "main_enter", "first_frame");
    }
    p.kill();
    p.waitForFinished(10000);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kRuns = 7;
    std::vector<double> studio, baseline;
    for (int i = 0; i < kRuns; ++i) {
        if (auto b = baselineMs()) baseline.push_back(*b);
        if (auto s = studioMs()) studio.push_back(*s);
    }
    if (studio.empty() || baseline.empty()) {
        std::fprintf(stderr, "studio start-up: no measurement (studio %zu, baseline %zu)\n", studio.size(), baseline.size());
        return 1;
    }
    const double s = median(studio), b = std::max(median(baseline), 0.001);
    std::printf("studio main_enter to first_frame: %.2f ms, minimal Qt program: %.2f ms\n", s, b);
    std::printf("ratio studio_first_frame_vs_minimal_qt: %.3f\n", s / b);
    return 0;
}
