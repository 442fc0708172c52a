#pragma once
// A clip's spoken words on the timeline: the words of its buffer that its visible part holds, each
// at its time on the timeline, and the "Clip Transcript" dialog where each word seeks to itself.

#include "timeline/clip.h"

#include <string>
#include <vector>

class QWidget;
class QmDialogRoute;

namespace qm::timeline_panel {

class TimelinePanelController;

struct TranscriptEntry {
    std::string text;
    double seconds = 0.0;
    double confidence = 0.0;
};

std::vector<TranscriptEntry> clipTranscriptEntries(const timeline::TimelineClip& clip);
bool clipHasTranscript(const timeline::TimelineClip& clip);
// Opens the dialog over the context's window; it closes with its "Close" button or Escape.
QmDialogRoute* showClipTranscriptDialog(QWidget* context, TimelinePanelController& controller, const timeline::TimelineClip& clip);

}  // namespace qm::timeline_panel
