#pragma once
// The timeline panel's cut-and-fill environment for one file: everything cut-and-fill does with
// the engine (upload and import into the gap, a room-tone take on a temporary track, placing the
// take, removing the track), through engine commands and waits on the app state.

#include "timeline/cut_and_fill.h"
#include "timeline_panel/timeline_panel_controller.h"

#include <memory>
#include <optional>
#include <vector>

namespace qm::timeline_panel {

class CutAndFillEnv : public timeline::CutAndFillEnvironment {
public:
    CutAndFillEnv(TimelinePanelController& panel, ImportFile file);
    ~CutAndFillEnv() override { *alive_ = false; }

    void decodeDurationSeconds(std::function<void(double)> done) override;
    void importIntoGap(std::int64_t trackIndex, double at, std::function<void(std::optional<timeline::ImportedClip>)> done) override;
    void recordRoomToneTake(double at, double duration, std::function<void(std::optional<timeline::RecordedTake>)> done) override;
    void placeTake(std::int64_t trackIndex, const timeline::RecordedTake& take, double at, double duration,
                   std::function<void(std::optional<std::int64_t>)> done) override;
    void deleteTempTrack(std::function<void()> done) override;
    void delay(int milliseconds, std::function<void()> done) override;
    void logSwallowed(const std::string& area, const std::string& what, const std::string& error) override;

    // The temporary track's current index: it is followed by its id, so a track deleted before it
    // meanwhile never makes this point at another track.
    std::optional<std::int64_t> tempTrack() const;

private:
    const protocol::Bytes& bytes();
    state::AppStatePtr state() const;
    void send(const history::EngineCommand& command);
    void restoreArming();
    void awaitTakeClip(int triesLeft, double at, double duration, std::function<void(std::optional<timeline::RecordedTake>)> done,
                       std::function<void()> fail);

    TimelinePanelController& panel_;
    ImportFile file_;
    std::optional<protocol::Bytes> bytes_;
    std::optional<std::uint32_t> tempTrackId_;
    std::vector<std::uint32_t> disarmed_;  // ids of the tracks to arm again
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::timeline_panel
