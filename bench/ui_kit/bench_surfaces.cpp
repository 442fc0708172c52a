// Painting a full timeline frame (600 lanes, 2000 clip bodies, 1920 x 1080) with the studio's
// cached surface painters, against plain solid fills of the same rectangles in the same run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "ui/theme/qm_surface.h"

namespace {

struct Scene {
  struct Box {
    QRectF rect;
    QColor color;
    QBrush flat;
  };
  std::vector<Box> lanes;
  std::vector<Box> clips;
};

// Lanes of eight heights at overlapping rows, full width; clips inside them, of a few widths.
const Scene &scene() {
  static const Scene s = [] {
    Scene sc;
    const QRgb palette[] = {0xFF2A2B2E, 0xFF2F5F8A, 0xFF8A4F2F, 0xFF3D7A4A, 0xFF6B2F34, 0xFF5A4F8A,
                            0xFF2F7A7A, 0xFF7A6B2F, 0xFF44464F, 0xFF2F668F, 0xFF8A2F6B, 0xFF4F8A2F};
    for (int i = 0; i < 600; ++i) {
      const double h = 24 + (i % 8) * 8;
      const double y = (i * 37) % int(1080 - h);
      const QColor c = QColor::fromRgba(palette[i % 4 == 0 ? 0 : 8]);
      sc.lanes.push_back({QRectF(0, y, 1920, h), c, QBrush(c)});
    }
    for (int i = 0; i < 2000; ++i) {
      const Scene::Box &lane = sc.lanes[i % 600];
      const double w = 60 + (i % 7) * 40;
      const double x = (i * 173) % int(1920 - w);
      const QColor c = QColor::fromRgba(palette[i % 12]);
      sc.clips.push_back({QRectF(x, lane.rect.top() + 3, w, lane.rect.height() - 6), c, QBrush(c)});
    }
    return sc;
  }();
  return s;
}

QImage &canvas() {
  static QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  return img;
}

void paintStudio(QPainter &p) {
  const Scene &s = scene();
  for (const auto &l : s.lanes) QmSurface::paintLane(p, l.rect, l.color, l.flat);
  for (const auto &c : s.clips) QmSurface::paintClipBody(p, c.rect, c.color, c.flat);
}

void paintFlat(QPainter &p) {
  const Scene &s = scene();
  for (const auto &l : s.lanes) p.fillRect(l.rect, l.color);
  for (const auto &c : s.clips) p.fillRect(c.rect, c.color);
}

void BM_SolidFills(benchmark::State &state) {
  for (auto _ : state) {
    QPainter p(&canvas());
    paintFlat(p);
    p.end();
    benchmark::DoNotOptimize(canvas().constBits());
  }
}

void BM_StudioSurfaces(benchmark::State &state) {
  {
    QPainter warm(&canvas());
    paintStudio(warm);  // warm the caches
  }
  const quint64 before = QmSurface::brushesMade();
  for (auto _ : state) {
    QPainter p(&canvas());
    paintStudio(p);
    p.end();
    benchmark::DoNotOptimize(canvas().constBits());
  }
  state.counters["new_brushes"] = double(QmSurface::brushesMade() - before);
}

BENCHMARK(BM_SolidFills)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StudioSurfaces)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Frames of both kinds, alternated and timed one by one: other work on the machine then
// slows both alike, and the medians give a steady ratio.
struct Interleaved {
  double solidMs = 0, studioMs = 0;
  quint64 newBrushes = 0;
};

Interleaved interleaved(int pairs) {
  using Clock = std::chrono::steady_clock;
  auto time = [](auto &&paint) {
    const auto t0 = Clock::now();
    QPainter p(&canvas());
    paint(p);
    p.end();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  {
    QPainter warm(&canvas());
    paintStudio(warm);
  }
  const quint64 before = QmSurface::brushesMade();
  std::vector<double> solid, studio;
  for (int i = 0; i < pairs; ++i) {
    solid.push_back(time(paintFlat));
    studio.push_back(time(paintStudio));
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(solid), median(studio), QmSurface::brushesMade() - before};
}

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Interleaved r = interleaved(80);
  std::printf("solid fills %.2f ms, studio surfaces %.2f ms per frame (medians of 80 alternated frames)\n", r.solidMs,
              r.studioMs);
  std::printf("new brushes or gradients in warm frames: %llu\n", static_cast<unsigned long long>(r.newBrushes));
  std::printf("ratio ui_kit_surfaces_vs_solid_fill: %.3f\n", r.studioMs / r.solidMs);
  return 0;
}
