#include "audio_editor/wave_painter.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qm::audio_editor {

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

// The clip's waveform (lanes, level guides, one segment per column) over a view.
void paintWaveform(QPainter& p, const QRect& area, const WaveColors& c, const timeline::TimelineClip& clip, const std::vector<std::shared_ptr<timeline_canvas::WaveformPeaks>>* lists,
               std::optional<std::int64_t> block, double sr, double viewStart, double secPerPx, bool guides, const QImage* image) {
    const double W = area.width(), H = area.height();
    p.fillRect(area, c.background);
    const auto px = [&](double t) { return (t - viewStart) / secPerPx; };
    const double x0 = std::clamp(px(clip.timelineStart), 0.0, W);
    const double x1 = std::clamp(px(clip.timelineStart + clip.duration), 0.0, W);
    const size_t n = lists && !lists->empty() ? lists->size() : 1;
    if (image && !image->isNull()) {
        p.drawImage(QRectF(area.left() + px(clip.timelineStart), area.top(), clip.duration / secPerPx, H), *image);
        guides = false;
    }
    const double h = H / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        const double yc = area.top() + h * static_cast<double>(i) + h / 2;
        const double a = h / 2 - 2;
        if (guides) {
            // Whole-pixel rows: translucent strokes at fractional places cost the rasteriser
            // far more than the whole waveform.
            const QColor guide = withAlpha(c.grid, 0.5);
            const auto row = [&](double y) { p.fillRect(QRect(area.left(), static_cast<int>(std::floor(y)), area.width(), 1), guide); };
            for (double db : {0.0, -6.0, -12.0}) {
                const double amp = std::pow(10.0, db / 20.0);
                row(yc - amp * a);
                row(yc + amp * a);
            }
            row(yc);
        }
        if ((image && !image->isNull()) || !lists || i >= lists->size() || !(*lists)[i] || !block || *block <= 0) continue;
        const auto& peaks = *(*lists)[i];
        const double L = static_cast<double>(*block);
        // One batch of 1 px column segments per lane, as whole-pixel rectangles: the rasteriser
        // fills those far faster than it strokes lines.
        QVector<QRect> columns;
        columns.reserve(static_cast<int>(x1 - x0) + 2);
        for (auto j = static_cast<std::int64_t>(std::floor(x0)); j < static_cast<std::int64_t>(std::ceil(x1)); ++j) {
            const double s0 = std::max(static_cast<double>(j) * secPerPx + viewStart - clip.timelineStart, 0.0);
            const double s1 = std::min(clip.duration, static_cast<double>(j + 1) * secPerPx + viewStart - clip.timelineStart);
            if (!(s1 > s0)) continue;
            const auto b0 = static_cast<std::int64_t>(std::floor((clip.sourceOffset + s0) * sr / L));
            const auto b1 = std::max(b0 + 1, static_cast<std::int64_t>(std::ceil((clip.sourceOffset + s1) * sr / L)));
            const auto r = peaks.getPeakRange(b0, b1);
            const double top = yc - std::clamp(r.max, -1.0, 1.0) * a;
            const double bottom = std::max(yc - std::clamp(r.min, -1.0, 1.0) * a, top + 1);
            const int y0 = static_cast<int>(std::floor(top));
            columns.append(QRect(area.left() + static_cast<int>(j), y0, 1, std::max(1, static_cast<int>(std::ceil(bottom)) - y0)));
        }
        for (const auto& r : columns) p.fillRect(r, c.wave);
    }
    if (!lists || lists->empty()) {
        p.setPen(c.muted);
        p.drawText(QPointF(area.left() + 12, area.top() + 12 + p.fontMetrics().ascent()), QStringLiteral("Loading waveform..."));
    }
    const QColor dim = withAlpha(c.background, 0.6);
    const int left = static_cast<int>(std::lround(x0)), right = static_cast<int>(std::lround(x1));
    if (left > 0) p.fillRect(QRect(area.left(), area.top(), left, area.height()), dim);
    if (right < area.width()) p.fillRect(QRect(area.left() + right, area.top(), area.width() - right, area.height()), dim);
}

}  // namespace qm::audio_editor
