// The audio editor's wave painter at 1920 px: a 3 h clip against a 10 s one (its cost follows
// the width, not the length), and against a painter that scans every block of each column.

#include "../common/ratio_reporter.h"
#include "audio_editor/wave_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qm::audio_editor;
using qm::timeline_canvas::WaveformPeaks;

constexpr int kWidth = 1920;
constexpr int kHeight = 160;
constexpr double kRate = 48000;
constexpr std::int64_t kBlock = 256;

struct Fixture {
    qm::timeline::TimelineClip clip;
    std::vector<std::shared_ptr<WaveformPeaks>> lists;
    explicit Fixture(double seconds) {
        clip.duration = seconds;
        const auto blocks = static_cast<std::int64_t>(seconds * kRate / kBlock);
        for (int ch = 0; ch < 2; ++ch) {
            auto peaks = std::make_shared<WaveformPeaks>();
            for (std::int64_t b = 0; b < blocks; ++b) {
                const double level = 0.1 + 0.8 * std::abs(std::sin(static_cast<double>(b) * 0.001 + ch));
                peaks->appendBlock(-level, level);
            }
            lists.push_back(std::move(peaks));
        }
    }
    double secPerPx() const { return clip.duration / kWidth; }
};

const WaveColors kColors{Qt::black, Qt::cyan, Qt::gray, Qt::lightGray, Qt::magenta, Qt::red};

Fixture& shortClip() {
    static Fixture f(10.0);
    return f;
}
Fixture& longClip() {
    static Fixture f(3 * 3600.0);
    return f;
}

void paintWith(benchmark::State& state, Fixture& f) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        paintWaveform(p, image.rect(), kColors, f.clip, &f.lists, kBlock, kRate, 0.0, f.secPerPx(), true);
    }
}

void BM_Paint10s(benchmark::State& state) { paintWith(state, shortClip()); }
BENCHMARK(BM_Paint10s)->Unit(benchmark::kMillisecond);

void BM_Paint3h(benchmark::State& state) { paintWith(state, longClip()); }
BENCHMARK(BM_Paint3h)->Unit(benchmark::kMillisecond);

// The same picture from a scan of every block in each column.
void BM_PaintNaive3h(benchmark::State& state) {
    auto& f = longClip();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const double spp = f.secPerPx();
    for (auto _ : state) {
        QPainter p(&image);
        p.fillRect(image.rect(), kColors.background);
        const double h = kHeight / 2.0;
        for (size_t lane = 0; lane < f.lists.size(); ++lane) {
            const auto& peaks = *f.lists[lane];
            const double yc = h * static_cast<double>(lane) + h / 2, a = h / 2 - 2;
            QVector<QRect> columns;
            for (int j = 0; j < kWidth; ++j) {
                const auto b0 = static_cast<std::int64_t>(std::floor(j * spp * kRate / kBlock));
                const auto b1 = std::max(b0 + 1, static_cast<std::int64_t>(std::ceil((j + 1) * spp * kRate / kBlock)));
                double lo = 1, hi = -1;
                for (auto b = b0; b < std::min(b1, peaks.blockCount()); ++b) {
                    const auto r = peaks.getPeakRange(b, b + 1);
                    lo = std::min(lo, r.min);
                    hi = std::max(hi, r.max);
                }
                const int y0 = static_cast<int>(std::floor(yc - hi * a));
                columns.append(QRect(j, y0, 1, std::max(1, static_cast<int>(std::ceil(yc - lo * a)) - y0)));
            }
            for (const auto& r : columns) p.fillRect(r, kColors.wave);
        }
    }
}
BENCHMARK(BM_PaintNaive3h)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatio("wave_paint_3h_vs_10s", "BM_Paint3h", "BM_Paint10s");
    reporter.printRatio("wave_paint_naive_vs_painter", "BM_PaintNaive3h", "BM_Paint3h");
    return 0;
}
