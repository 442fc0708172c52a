#include "state/command_dispatcher.h"

#include "platform/log.h"

#include <algorithm>
#include <array>

namespace qm::state {
namespace {

constexpr std::array<const char*, 9> kCaptureCommands = {
    "C2S_StartRecording", "C2S_FoleySourceTakeStart", "C2S_GotoEndAndRecord", "C2S_InsertAndRecord", "C2S_RedoTake",
    "C2S_RedoTakeWithRoll", "C2S_RedoTakeAndStop", "C2S_ToggleFillGaps", "C2S_StartLivestream"};

constexpr const char* kDisconnected = "Connection failed: the audio engine is disconnected.";

protocol::Value toValue(const history::CommandValue& v) {
    return std::visit(
        [](const auto& x) -> protocol::Value {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::monostate>) return protocol::Value();
            else return protocol::Value(x);
        },
        v);
}

protocol::Value textList(const std::vector<std::string>& items) {
    protocol::ValueList list;
    list.reserve(items.size());
    for (const auto& s : items) list.emplace_back(s);
    return protocol::Value(std::move(list));
}

}  // namespace

bool CommandDispatcher::startsCapture(const std::string& name) {
    return std::find(kCaptureCommands.begin(), kCaptureCommands.end(), name) != kCaptureCommands.end();
}

CommandDispatcher::CommandDispatcher(EngineConnection& connection, AppStore& store, std::shared_ptr<RecordingStartGate> gate,
                                     bool pluginScanAvailable, SettingsAccess settings, platform::Scheduler& scheduler, LogSink log)
    : connection_(connection),
      store_(store),
      gate_(std::move(gate)),
      pluginScanAvailable_(pluginScanAvailable),
      settings_(std::move(settings)),
      scheduler_(scheduler),
      log_(std::move(log)) {}

void CommandDispatcher::log(const std::string& line) const {
    if (log_) log_(line);
    else platform::studioLog(line);
}

bool CommandDispatcher::gateAllows(const std::string& name) {
    if (gate_ && !gate_->allowsCommand(name)) {
        log("[commands] " + name + " blocked: Friends call not announced as recorded");
        return false;
    }
    return true;
}

bool CommandDispatcher::raiseNotice(const std::string& name) {
    if (!captureNotice) {
        log("[commands] " + name + " refused: no recording notice is bound (never a silent capture)");
        return false;
    }
    captureNotice(name);
    return true;
}

bool CommandDispatcher::sendCommand(const std::string& name, const protocol::FieldMap& fields) {
    if (!gateAllows(name)) return false;
    const bool connected = connection_.isConnected();
    if (connected && startsCapture(name) && !raiseNotice(name)) return false;
    if (connected && name == "C2S_LoadProject" && beforeProjectSwitch) beforeProjectSwitch();
    if (!connection_.sendCommand(name, fields)) {
        log("[commands] " + name + (connected ? " not sent (invalid command)" : " not sent (not connected)"));
        return false;
    }
    afterSend(name, fields);
    if (name == "C2S_StartLivestream") intents_.publish(true);
    else if (name == "C2S_StopLivestream") intents_.publish(false);
    return true;
}

bool CommandDispatcher::sendMessage(const protocol::ProtocolMessage& message) {
    const std::string name(protocol::messageTypeName(message.type()));
    if (!gateAllows(name)) return false;
    if (connection_.isConnected() && startsCapture(name) && !raiseNotice(name)) return false;
    if (connection_.isConnected() && name == "C2S_LoadProject" && beforeProjectSwitch) beforeProjectSwitch();
    if (!connection_.sendMessage(message)) {
        log("[commands] " + name + " not sent (not connected)");
        return false;
    }
    afterSend(name, message.toMap());
    return true;
}

bool CommandDispatcher::dispatch(const history::EngineCommand& command) {
    protocol::FieldMap fields;
    fields.reserve(command.fields().size());
    for (const auto& [k, v] : command.fields()) fields.append(k, toValue(v));
    return sendCommand(command.type(), fields);
}

void CommandDispatcher::afterSend(const std::string& name, const protocol::FieldMap& fields) {
    if (name == "C2S_SetInputGainDb") {
        if (auto v = fields.find("value"); v && v->isNumber())
            store_.setInputGainDb(v->kind() == protocol::Value::Kind::Int ? double(v->asInt()) : v->asDouble());
    } else if (name == "C2S_ScanFoleySampleRoot") {
        if (auto v = fields.find("rootPath"); v && v->kind() == protocol::Value::Kind::String) {
            const auto path = v->asString();
            store_.update([&](const AppStatePtr& s) { return applyFoleyScanRequested(s, path); });
        }
    }
}

bool CommandDispatcher::loadProject(const std::string& name, bool recovery) {
    return sendCommand("C2S_LoadProject", {{"name", name}, {"recovery", recovery}});
}

bool CommandDispatcher::saveProjectAs(const std::string& name, bool overwrite, bool renameProject) {
    if (beforeSave) beforeSave();
    return sendCommand("C2S_SaveProjectAs", {{"name", name}, {"overwrite", overwrite}, {"renameProject", renameProject}});
}

bool CommandDispatcher::startEngine(int bufferFrames, const std::string& inputDevice, int outputChannel, const std::string& outputDevice,
                                    int sampleRate) {
    protocol::C2S_StartEngine m;
    m.inputDeviceName = inputDevice;
    m.inputChannel = 0;
    m.outputDeviceName = outputDevice;
    m.outputChannel = static_cast<std::uint32_t>(outputChannel);
    m.bufferFrames = static_cast<std::uint32_t>(bufferFrames);
    m.sampleRate = static_cast<std::uint32_t>(sampleRate);
    return sendMessage(m);
}

bool CommandDispatcher::exportAudio(bool aac, bool opus, bool wav) {
    if (!aac && !opus && !wav) return false;
    if (!sendCommand("C2S_ExportAudio", {{"wav", wav}, {"opus", opus}, {"aac", aac}})) return false;
    store_.update([](const AppStatePtr& s) {
        return copyWith(s, [&](AppState& n) {
            n.exportState = copyWith(s->exportState, [](ExportState& e) {
                e.exporting = true;
                e.lastResult.reset();
            });
        });
    });
    return true;
}

bool CommandDispatcher::scanPlugins() {
    if (!pluginScanAvailable_ || store_.state()->pluginCatalog->scanning) return false;
    if (!connection_.isConnected()) return false;
    auto setScanning = [this](bool on) {
        store_.update([on](const AppStatePtr& s) {
            if (s->pluginCatalog->scanning == on) return s;
            return copyWith(s, [&](AppState& n) { n.pluginCatalog = copyWith(s->pluginCatalog, [on](PluginCatalogState& c) { c.scanning = on; }); });
        });
    };
    setScanning(true);
    sendPluginScanFolders();
    sendPluginBlocklist();
    sendPluginScanTimeout();
    const bool sent = sendCommand("C2S_ScanPlugins");
    if (!sent) setScanning(false);
    return sent;
}

bool CommandDispatcher::sendPluginScanFolders() {
    const auto folders = settings_.pluginScanFolders ? settings_.pluginScanFolders() : std::vector<std::string>{};
    if (!connection_.isConnected()) return false;
    return sendCommand("C2S_SetPluginScanFolders", {{"folders", textList(folders)}});
}

bool CommandDispatcher::sendPluginBlocklist() {
    auto list = settings_.pluginBlocklist ? settings_.pluginBlocklist() : std::vector<std::string>{};
    if (!connection_.isConnected()) return false;
    // An empty list only clears one sent before.
    if (list.empty() && !lastBlocklistNonEmpty_) return false;
    lastBlocklistNonEmpty_ = !list.empty();
    if (list.size() > kMaxBlocklist) list.resize(kMaxBlocklist);
    return sendCommand("C2S_SetPluginBlocklist", {{"paths", textList(list)}});
}

bool CommandDispatcher::sendPluginScanTimeout() {
    const int seconds = settings_.pluginScanTimeoutSeconds ? settings_.pluginScanTimeoutSeconds() : 30;
    if (!connection_.isConnected()) return false;
    return sendCommand("C2S_SetPluginScanTimeout", {{"seconds", std::clamp(seconds, 10, 120)}});
}

void CommandDispatcher::updateTransport(const std::function<void(TransportState&)>& change) {
    store_.update([&](const AppStatePtr& s) { return copyWith(s, [&](AppState& n) { n.transport = copyWith(s->transport, change); }); });
}

void CommandDispatcher::requestLivestream(bool start, bool retry) {
    if (store_.state()->transport->livestreamPending) return;
    if (start && !gateAllows("C2S_StartLivestream")) return;
    if (!connection_.isConnected()) {
        updateTransport([](TransportState& t) { t.lastLivestreamError = kDisconnected; });
        return;
    }
    if (start && !retry && prepareLivestreamStart) {
        std::weak_ptr<bool> alive = alive_;
        prepareLivestreamStart([this, alive](bool goOn) {
            if (alive.expired() || !goOn) return;
            continueLivestream(true);
        });
        return;
    }
    continueLivestream(start);
}

void CommandDispatcher::continueLivestream(bool start) {
    if (store_.state()->transport->livestreamPending) return;
    const auto stamp = ++livestreamRequests_;
    updateTransport([](TransportState& t) {
        t.livestreamPending = true;
        t.lastLivestreamError.clear();
    });
    if (start && !raiseNotice("C2S_StartLivestream")) {
        updateTransport([](TransportState& t) {
            t.livestreamPending = false;
            t.lastLivestreamError = "Recording notice unavailable; broadcast not started.";
        });
        return;
    }
    const std::string name = start ? "C2S_StartLivestream" : "C2S_StopLivestream";
    if (connection_.sendCommand(name, {})) {
        intents_.publish(start);
        if (confirmTimer_) confirmTimer_->cancel();
        std::weak_ptr<bool> alive = alive_;
        confirmTimer_ = scheduler_.schedule(kLivestreamConfirmTimeout, [this, alive, stamp, start] {
            if (alive.expired() || livestreamRequests_ != stamp || !store_.state()->transport->livestreamPending) return;
            updateTransport([start](TransportState& t) {
                t.livestreamPending = false;
                t.lastLivestreamError = start ? "The audio engine has not confirmed Live yet. Check the native livestream log for the "
                                                "current connection stage."
                                              : "Livestream shutdown is taking longer than expected.";
            });
        });
        return;
    }
    if (start && captureNotice) captureNotice("C2S_StartLivestreamFailed");
    updateTransport([](TransportState& t) {
        t.livestreamPending = false;
        t.lastLivestreamError = kDisconnected;
    });
}

void CommandDispatcher::stopLivestreamLocally() {
    if (confirmTimer_) confirmTimer_->cancel();
    confirmTimer_.reset();
    updateTransport([](TransportState& t) {
        t.livestreamActive = false;
        t.livestreamPending = false;
        t.lastLivestreamError.clear();
    });
}

void CommandDispatcher::dispose() {
    intents_.close();
    if (confirmTimer_) confirmTimer_->cancel();
    confirmTimer_.reset();
    alive_.reset();
}

}  // namespace qm::state
