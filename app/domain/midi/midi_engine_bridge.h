#pragma once
// The one road of the MIDI document and of live MIDI to the engine. In process the engine library's
// MIDI interface is called directly (`MidiLink`); with the engine in its own process the document
// travels over the control connection (`MidiEngineChannel`): pushed whole after a short quiet spell,
// fetched back by request, and live notes, panic and preset as small frames.

#include "midi/midi_model.h"
#include "platform/scheduler.h"
#include "protocol/messages.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::midi {

// The engine library's MIDI functions bound in the app's own process.
class MidiLink {
public:
    virtual ~MidiLink() = default;
    // The library's MIDI interface is bound and its engine instance runs.
    virtual bool available() const = 0;
    virtual bool setProjectJson(const std::string& engineJson) = 0;
    virtual std::optional<std::string> getProjectJson() = 0;
    virtual bool panic() = 0;
    virtual bool noteOn(int channel, int pitch, int velocity) = 0;
    virtual bool noteOff(int channel, int pitch) = 0;
    virtual bool setPreset(int preset) = 0;
    // `clipIds` is a JSON array text of the clips to write, or none for the whole project.
    virtual bool exportFile(const std::string& engineJson, const std::string& path,
                            const std::optional<std::string>& clipIds) = 0;
    virtual std::optional<std::string> importFileJson(const std::string& path) = 0;
    virtual std::string lastError() = 0;
};

// The control connection to an engine in another process.
class MidiEngineChannel {
public:
    virtual ~MidiEngineChannel() = default;
    virtual bool connected() const = 0;
    // The engine runs on this machine: it takes our document. A remote engine is only read.
    virtual bool local() const = 0;
    virtual bool send(const protocol::ProtocolMessage& message) = 0;
};

class MidiEngineBridge {
public:
    static constexpr std::chrono::milliseconds kPushDelay{30};
    static constexpr std::chrono::milliseconds kFetchTimeout{5000};
    static constexpr std::chrono::milliseconds kSwitchTimeout{10000};
    enum LiveOp : std::uint8_t { kNoteOn = 0, kNoteOff = 1, kPanic = 2, kPreset = 3 };
    using Fetched = std::function<void(MidiProjectPtr)>;

    MidiEngineBridge(platform::Scheduler& scheduler, std::shared_ptr<MidiLink> link,
                     MidiEngineChannel* channel = nullptr);
    ~MidiEngineBridge();
    MidiEngineBridge(const MidiEngineBridge&) = delete;
    MidiEngineBridge& operator=(const MidiEngineBridge&) = delete;

    MidiLink* link() const { return link_.get(); }
    platform::Scheduler& scheduler() const { return scheduler_; }
    bool available() const;
    const MidiProjectPtr& project() const { return project_; }
    int preset() const { return preset_; }

    void setProject(MidiProjectPtr project);
    void flush();
    void discardPending();
    // The engine's own document becomes the one held, with nothing left to push.
    void adopt(MidiProjectPtr project);
    // True when the document last given was handed to the engine (the save guard).
    bool pushedCurrent() const { return pushed_ == project_; }
    void setAfterFlush(std::function<void()> afterFlush) { afterFlush_ = std::move(afterFlush); }

    // The engine's document: at once in process; over the connection the next project message
    // answers (none when the engine is gone or silent for five seconds).
    void fetchEngineProject(Fetched done);

    bool panic();
    void noteOn(int channel, int pitch, int velocity = 100);
    void noteOff(int channel, int pitch);
    void selectPreset(int preset);
    bool exportMidiFile(const std::string& path, const MidiProject& project,
                        const std::optional<std::vector<std::int64_t>>& clipIds = std::nullopt);
    MidiProjectPtr importMidiFile(const std::string& path);
    std::string lastError();
    void dispose();

    // Connection events of the out-of-process road.
    void connectionChanged(bool connected);
    void engineProject(const protocol::S2C_MidiProject& message);
    // A project load or a new project was sent: no push may reach the engine until its document
    // arrives, so one project's MIDI never lands in another.
    void beginProjectSwitch();
    // The load was refused: the engine keeps the project it had, and pushes may go again.
    void endProjectSwitch();
    bool switching() const { return switching_ != nullptr; }
    // A document the engine sent on its own (a remote engine read at connect, a switch's answer).
    void setEngineProjectListener(Fetched listener) { onEngineProject_ = std::move(listener); }

private:
    bool canPush() const;
    void schedule();
    bool sendLive(LiveOp op, int channel, int note, int value);
    void finishFetches(const MidiProjectPtr& project);
    static MidiProjectPtr decodeEngineText(const std::string& engineText);

    platform::Scheduler& scheduler_;
    std::shared_ptr<MidiLink> link_;
    MidiEngineChannel* channel_;
    MidiProjectPtr project_ = MidiProject::empty();
    MidiProjectPtr pushed_;
    std::shared_ptr<platform::ScheduledTask> pushTimer_;
    std::shared_ptr<platform::ScheduledTask> fetchTimer_;
    std::shared_ptr<platform::ScheduledTask> switching_;
    std::vector<Fetched> fetches_;
    std::function<void()> afterFlush_;
    Fetched onEngineProject_;
    bool wasConnected_ = false;
    bool given_ = false;
    bool disposed_ = false;
    int preset_ = 0;
};

// The clip ids the MIDI file export names: "[3,12]".
std::string clipIdsJson(const std::vector<std::int64_t>& ids);

}  // namespace qm::midi
