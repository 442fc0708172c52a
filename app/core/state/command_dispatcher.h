#pragma once
// The UI's one sink for engine commands. Before a command leaves: the recording-start gate may
// refuse it during a call, and a command that starts a capture is announced through the on-screen
// recording notice first (never a silent capture). A few commands update the app state right after
// they were sent. Every operation returns only whether the frame left; answers come back as engine
// messages through the store. It also owns the request side of the livestream start/stop handshake.

#include "connection/broadcast.h"
#include "connection/guarded_engine_connection.h"
#include "history/command_history.h"
#include "history/engine_command.h"
#include "platform/scheduler.h"
#include "state/app_store.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::state {

using connection::EngineConnection;
using connection::RecordingStartGate;

class CommandDispatcher : public history::CommandSink {
public:
    struct SettingsAccess {
        std::function<std::vector<std::string>()> pluginScanFolders;
        std::function<std::vector<std::string>()> pluginBlocklist;
        std::function<int()> pluginScanTimeoutSeconds;
    };
    using LogSink = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds kLivestreamConfirmTimeout{90000};
    static constexpr std::size_t kMaxBlocklist = 256;
    static bool startsCapture(const std::string& name);

    CommandDispatcher(EngineConnection& connection, AppStore& store, std::shared_ptr<RecordingStartGate> gate,
                      bool pluginScanAvailable, SettingsAccess settings, platform::Scheduler& scheduler, LogSink log = {});
    ~CommandDispatcher() override { dispose(); }

    // Hooks that other modules bind while they live (the recording notice, the MIDI session, the
    // livestream services) and clear when they go away.
    std::function<void(const std::string& command)> captureNotice;
    std::function<void()> beforeSave;
    // Runs before a project load is sent: what is pending for the old project must not reach the new one.
    std::function<void()> beforeProjectSwitch;
    // Asynchronous go-live check: calls its argument with whether to go on.
    std::function<void(std::function<void(bool)> answer)> prepareLivestreamStart;

    bool sendCommand(const std::string& name, const protocol::FieldMap& fields = {});
    bool sendMessage(const protocol::ProtocolMessage& message);
    bool dispatch(const history::EngineCommand& command) override;

    bool loadProject(const std::string& name, bool recovery);
    bool saveProjectAs(const std::string& name, bool overwrite, bool renameProject = false);
    bool requestProjectList() { return sendCommand("C2S_RequestProjectList"); }
    bool startEngine(int bufferFrames, const std::string& inputDevice, int outputChannel, const std::string& outputDevice, int sampleRate);
    bool stopEngine() { return sendCommand("C2S_StopEngine"); }
    bool exportAudio(bool aac, bool opus, bool wav);
    bool cancelExport(std::int64_t jobId) { return sendCommand("C2S_CancelExport", {{"jobId", jobId}}); }
    bool requestNetworkInfo() { return sendCommand("C2S_RequestNetworkInfo"); }
    bool requestDeviceList() { return sendCommand("C2S_RequestDeviceList"); }
    bool scanPlugins();
    bool sendPluginScanFolders();
    bool sendPluginBlocklist();
    bool sendPluginScanTimeout();
    // Sends a file to the engine in chunks; done runs once with the engine's answer, or with ok
    // false and the reason ("not connected", "upload timed out").
    void uploadAudioFile(const std::string& name, const protocol::Bytes& bytes, connection::UploadDone done,
                         int chunkBytes = connection::kDefaultChunkBytes) {
        connection_.uploadAudioFile(name, bytes, std::move(done), chunkBytes);
    }
    void requestLivestream(bool start, bool retry = false);
    void stopLivestreamLocally();
    connection::Broadcast<bool>& livestreamIntents() { return intents_; }
    void dispose();

private:
    bool gateAllows(const std::string& name);
    // False (logged) when the command starts a capture and no notice is bound.
    bool raiseNotice(const std::string& name);
    void afterSend(const std::string& name, const protocol::FieldMap& fields);
    void updateTransport(const std::function<void(TransportState&)>& change);
    void continueLivestream(bool start);
    void log(const std::string& line) const;

    EngineConnection& connection_;
    AppStore& store_;
    std::shared_ptr<RecordingStartGate> gate_;
    bool pluginScanAvailable_;
    SettingsAccess settings_;
    platform::Scheduler& scheduler_;
    LogSink log_;
    bool lastBlocklistNonEmpty_ = false;
    std::int64_t livestreamRequests_ = 0;
    std::shared_ptr<platform::ScheduledTask> confirmTimer_;
    connection::Broadcast<bool> intents_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::state
