#pragma once
// The audio editor's waveform painter: one lane per channel with level guides at 0, -6 and
// -12 dB, one peak-range query and one line segment per pixel column (so its cost follows the
// width, not the clip length), "Loading waveform..." without peaks, and the outside dimmed.

#include "timeline/clip.h"
#include "timeline_canvas/waveform_peaks.h"

#include <QColor>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

class QImage;
class QPainter;

namespace qm::audio_editor {

// The surface palette by role.
struct WaveColors {
    QColor background, wave, grid, muted, selection, accent;
};

QColor withAlpha(QColor c, double alpha);

void paintWaveform(QPainter& painter, const QRect& area, const WaveColors& colors, const timeline::TimelineClip& clip,
                   const std::vector<std::shared_ptr<timeline_canvas::WaveformPeaks>>* lists, std::optional<std::int64_t> blockFrames,
                   double sampleRate, double viewStart, double secPerPx, bool guides, const QImage* image = nullptr);

}  // namespace qm::audio_editor
