#include "timeline_panel/clip_transcript.h"

#include "timeline_panel/timeline_panel_controller.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm::timeline_panel {

namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// "1:05.3": minutes and seconds with one decimal.
QString timecode(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const int minutes = static_cast<int>(seconds / 60);
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds - minutes * 60, 4, 'f', 1, QLatin1Char('0'));
}

constexpr int kChipsPerLine = 8;

}  // namespace

std::vector<TranscriptEntry> clipTranscriptEntries(const timeline::TimelineClip& clip) {
    const double offset = clip.sourceOffset;
    const double duration = clip.duration;
    std::vector<TranscriptEntry> out;
    for (const auto& w : clip.transcript) {
        if (w.sourceEnd <= offset || w.sourceStart >= offset + duration) continue;
        auto text = trimmed(w.text);
        if (text.empty()) continue;
        out.push_back({std::move(text), clip.timelineStart + std::max(0.0, w.sourceStart - offset), w.confidence});
    }
    std::stable_sort(out.begin(), out.end(), [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.seconds < b.seconds; });
    return out;
}

bool clipHasTranscript(const timeline::TimelineClip& clip) { return !clipTranscriptEntries(clip).empty(); }

QmDialogRoute* showClipTranscriptDialog(QWidget* context, TimelinePanelController& controller, const timeline::TimelineClip& clip) {
    const auto entries = clipTranscriptEntries(clip);
    QString full;
    for (const auto& e : entries) full += (full.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromStdString(e.text);
    return openQmDialogRoute(
        context,
        [&controller, entries, full](QmDialogRoute& route) -> QWidget* {
            auto* body = new QWidget();
            auto* column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            if (entries.empty()) {
                auto* none = new QLabel(QStringLiteral("No transcript for this clip yet."), body);
                none->setEnabled(false);
                column->addWidget(none);
            } else {
                auto* text = new QLabel(full, body);
                text->setWordWrap(true);
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                column->addWidget(text);
                auto* chips = new QVBoxLayout();
                chips->setSpacing(6);
                QHBoxLayout* line = nullptr;
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (i % kChipsPerLine == 0) {
                        line = new QHBoxLayout();
                        line->setSpacing(6);
                        chips->addLayout(line);
                    }
                    const auto entry = entries[i];
                    auto* chip = new QmButton({QString::fromStdString(entry.text),
                                               [&controller, seconds = entry.seconds] {
                                                   const auto sample = timeline::secondsToSamples(controller.sampleRate(), seconds);
                                                   controller.input().seek(sample);
                                                   controller.viewModel.viewport.scrollIntoView(sample);
                                                   controller.viewModel.invalidateAll();
                                               },
                                               QmButtonKind::normal, false, timecode(entry.seconds)},
                                              body);
                    chip->setObjectName("transcript-word");
                    if (entry.confidence < 0.5) {
                        auto* dim = new QGraphicsOpacityEffect(chip);
                        dim->setOpacity(0.5);
                        chip->setGraphicsEffect(dim);
                    }
                    line->addWidget(chip);
                }
                for (int i = 0; i < chips->count(); ++i)
                    if (auto* l = qobject_cast<QHBoxLayout*>(chips->itemAt(i)->layout())) l->addStretch(1);
                column->addLayout(chips);
            }
            QmDialog::Props props;
            props.title = QStringLiteral("Clip Transcript");
            props.body = body;
            props.maxWidth = 520;
            props.minWidth = 520;
            auto* copy = new QmButton({QStringLiteral("Copy"),
                                       entries.empty() ? std::function<void()>() : [full] { QApplication::clipboard()->setText(full); },
                                       QmButtonKind::dialog});
            auto* close = new QmButton({QStringLiteral("Close"), [&route] { route.close(std::nullopt); }, QmButtonKind::primary});
            props.actions = {copy, close};
            return new QmDialog(props);
        },
        {});
}

}  // namespace qm::timeline_panel
