#pragma once
// The edit operations of the sample editor of one audio clip. The controller keeps no clip,
// selection or view: every call names the clip by id and looks it up afresh in the arrangement,
// and every edit becomes timeline editor intents, engine commands, imports and entries of the
// arrangement's one undo history.

#include "audio_edit/audio_selection.h"
#include "timeline_panel/timeline_panel_controller.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::audio_editor {

using audio_edit::AudioSelection;

// A spectrogram: columns x bins magnitudes of 8 bits, column after column, bin 0 the lowest.
struct SpectrogramData {
    std::vector<std::uint8_t> bytes;
    int bins = 160;
    int columns = 0;
};

// The engine library's analysis functions when the library runs inside the app's own process.
// The shipped studio talks to a separate engine program and has none.
class AudioEditLink {
public:
    virtual ~AudioEditLink() = default;
    // Writes the source range of a buffer, reversed when asked, as a WAV file; a failure text or none.
    virtual std::optional<std::string> renderClipRange(const std::string& bufferId, const std::string& path, double sourceStart, double sourceEnd,
                                                       bool reverse) = 0;
    // The nearest zero crossing within 0.02 s of a source position, or none.
    virtual std::optional<double> zeroCrossing(std::int64_t bufferId, double sourceSeconds) = 0;
    // A spectrogram of a source range, or none; may run on a background thread.
    virtual std::optional<SpectrogramData> spectrogram(std::int64_t, double, double) { return std::nullopt; }
    virtual std::string lastError() { return {}; }
};

// True while the audio editor page is open; the arrangement's global shortcuts stand aside then.
bool audioEditorOpen();
void setAudioEditorOpen(bool open);

// "1.50 s" from one second on, whole milliseconds ("998 ms") below.
std::string durationText(double seconds);

class AudioEditController {
public:
    using Failure = std::optional<std::string>;
    static constexpr int kEdgeFadeAttempts = 30;
    static constexpr int kGainAttempts = 40;
    static constexpr std::chrono::milliseconds kRetry{50};

    AudioEditController(timeline_panel::TimelinePanelController& panel, std::shared_ptr<AudioEditLink> link = {});

    std::optional<timeline::TimelineClip> clipById(std::int64_t id);
    void setClipFade(std::int64_t id, bool fadeIn, double seconds);
    std::optional<double> normalize(std::int64_t id);
    std::optional<double> sourcePeak(const timeline::TimelineClip& clip);
    bool copy(std::int64_t id, const std::optional<AudioSelection>& selection);
    // Cut and delete return at once; the edge fades and the history label follow on later turns.
    bool cut(std::int64_t id, const AudioSelection& selection, bool ripple);
    bool deleteSelection(std::int64_t id, const AudioSelection& selection, bool ripple);
    bool paste(std::int64_t id, double position);
    // Calls done with a failure text, or with none once the reversed range is in place.
    void reverse(std::int64_t id, const std::optional<AudioSelection>& selection, std::function<void(Failure)> done);
    double zeroCrossingNear(const timeline::TimelineClip& clip, double time);
    const std::shared_ptr<AudioEditLink>& link() const { return link_; }

    void seekSeconds(double seconds);
    void playFrom(double seconds);
    void stop();
    double playheadSeconds() const;
    bool playing() const;

    double edgeFadeSeconds = 0.005;

private:
    struct EdgeFades;
    void layEdgeFades(std::shared_ptr<EdgeFades> fades, int attempt, std::function<void()> done);
    void giveFade(std::int64_t trackIndex, std::int64_t clipId, bool fadeIn, double length);

    timeline_panel::TimelinePanelController& panel_;
    std::shared_ptr<AudioEditLink> link_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::audio_editor
