#include "host/engine_host.h"

#include "base/qmlog.h"
#include "net/channel_server.h"
#include "base/data_paths.h"
#include "graph/control_surface_listener.h"
#include "http/http_api.h"
#include "net/control_address_table.h"
#include "net/messages.h"
#include "net/wire.h"
#include "plugins/vst3_instance.h"
#include "storage/audio_preferences.h"
#include "stt/stt_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace engine_host {

namespace {

thread_local int tlsCallbackDepth = 0;

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& instanceNames() {
    static std::set<std::string> names;
    return names;
}

// Why the folder cannot hold this user's lock files, or empty when it can: a folder (not a
// link) owned by this user that no one else may write to. `strict` also wants no access at all
// for others (mode 0700), as for the folders the engine makes itself.
std::string unsafeFolderReason(const std::string& folder, bool strict) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return "it cannot be read (" + std::string(std::strerror(errno)) + ")";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to user " + std::to_string(st.st_uid) + ", not to this user";
    if ((st.st_mode & (strict ? 077 : 022)) != 0) return "other users may use it (mode " + [&] {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return std::string(mode);
    }() + ")";
    return {};
}

// The folders that may hold the lock files, in order of preference; every engine of this user
// walks the same list, so two of them always meet at the same file.
std::vector<std::pair<std::string, bool>> lockFolders() {
    std::vector<std::pair<std::string, bool>> folders;
    const std::string runtime = getEnvString("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/') folders.emplace_back(runtime, false);
    folders.emplace_back("/tmp/quillmere-" + std::to_string(::geteuid()), true);
    std::string cache = getEnvString("XDG_CACHE_HOME");
    if (cache.empty() || cache.front() != '/') {
        const std::string home = getEnvString("HOME");
        if (!home.empty() && home.front() == '/') cache = home + "/.cache";
    }
    if (!cache.empty()) folders.emplace_back(cache + "/quillmere-run", true);
    return folders;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Implementation state

struct alignas(64) EngineHost::Impl {
    class HostSink final : public daw::net::FrameSink {
    public:
        HostSink(Impl& impl, std::uint32_t channel, ChannelServer& server)
            : impl_(impl), channel_(channel), server_(server) {}
        bool broadcast(std::span<const std::uint8_t> frame) override;
        bool sendTo(std::uint64_t clientId, std::span<const std::uint8_t> frame) override;

    private:
        Impl& impl_;
        std::uint32_t channel_;
        ChannelServer& server_;
    };

    explicit Impl(EngineHost& owner)
        : owner(owner),
          controlServer(makeChannelServer()),
          telemetryServer(makeChannelServer()),
          controlSink(*this, 0, *controlServer),
          telemetrySink(*this, 1, *telemetryServer) {}

    EngineHost& owner;

    // Switches and what the last start put in force; written by the controlling thread at start.
    bool controlServers = true;
    bool http = true;
    std::atomic<bool> frames{false};
    mutable std::mutex stateMutex;
    EngineConfig config;
    std::string token;
    bool tokenGenerated = false;
    std::function<void()> afterTransports;

    std::thread hostThread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    bool started = false;
    std::mutex wakeMutex;  // lets stop end the host loop's wait at once
    std::condition_variable wake;

    std::unique_ptr<ChannelServer> controlServer;
    std::unique_ptr<ChannelServer> telemetryServer;
    http_api::HttpApi httpApi;
    std::atomic<std::uint16_t> httpPort{0};  // the port the HTTP API bound while it runs, else 0

    // Outbound queue.
    const std::uint64_t telemetryBudget = 0x2000000;
    const std::uint64_t controlBudget = 0x10000000;
    std::mutex outMutex;
    std::condition_variable frameReady;
    std::deque<OutboundFrame> queued;
    std::uint64_t queuedBytes = 0;
    std::uint64_t stopGeneration = 0;  // raised by every stop to end the waits
    std::shared_ptr<FrameCallback> callback;
    std::atomic<std::uint64_t> dropped{0};
    int callbacksInFlight = 0;
    std::condition_variable callbackDone;

    SingleInstanceLock instanceLock;
    HostSink controlSink;
    HostSink telemetrySink;

    FrameQueue inbound{256};
    ConnectQueue connects{64};
    std::mutex inboundMutex;
    std::mutex connectMutex;
    std::mutex engineMutex;
    daw::DawEngine* engine = nullptr;  // guarded by engineMutex

    static void hostThreadMain(Impl& d, std::shared_ptr<std::promise<std::string>> result);
};

bool EngineHost::Impl::HostSink::broadcast(std::span<const std::uint8_t> frame) {
    bool result = false;
    if (server_.isRunning()) result = server_.broadcast(frame);
    if (impl_.frames.load()) {
        impl_.owner.pushOutbound(channel_, 0, frame);
        return true;
    }
    return result;
}

bool EngineHost::Impl::HostSink::sendTo(std::uint64_t clientId, std::span<const std::uint8_t> frame) {
    if (clientId == kInProcessClientId) {
        if (!impl_.frames.load()) return false;
        impl_.owner.pushOutbound(channel_, clientId, frame);
        return true;
    }
    return server_.sendTo(clientId, frame);
}

// ---------------------------------------------------------------------------------------------
// Process-wide helpers

void EngineHost::initProcessOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Timer resolution and power throttling are Windows scheduler settings with no Linux
        // counterpart: the kernel already gives millisecond sleeps to ordinary threads.
        qmlog::LogStream(qmlog::Info) << "[daw] timer resolution and power throttling: nothing to set on Linux";
    });
}

std::string instanceName() {
    std::string name = "QuillmereEngine";
    for (char c : getEnvString("DAW_INSTANCE_NAME")) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    }
    return name;
}

std::string normalizeServerUrl(const std::string& url) {
    std::string u = url;
    if (u.rfind("wss://", 0) == 0) u = "https://" + u.substr(6);
    else if (u.rfind("ws://", 0) == 0) u = "http://" + u.substr(5);
    if (u.size() > 2) {
        const auto p = u.find("://");
        if (p != std::string::npos && p + 3 < u.size()) {
            const auto q = u.find('/', p + 3);
            if (q != std::string::npos) return u.substr(0, q);
        }
    }
    return u;
}

std::string generateAccessToken() {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no trustworthy token can be made
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(48);
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 0xF];
    }
    return token;
}

SingleInstanceLock::~SingleInstanceLock() { releaseSingleInstanceLock(*this); }

bool acquireSingleInstanceLock(SingleInstanceLock& lock, std::string& error, const std::string& name) {
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (lock.held) return true;
    if (instanceNames().count(name) != 0) {
        error = "another engine is already running in this process";
        return false;
    }
    int fd = -1;
    std::string path;
    for (const auto& [folder, strict] : lockFolders()) {
        if (strict) {
            ::mkdir(folder.c_str(), 0700);  // an existing folder is checked like a new one
        }
        if (const std::string why = unsafeFolderReason(folder, strict); !why.empty()) {
            error = "not using " + folder + " for the single-instance lock: " + why;
            qmlog::LogStream(qmlog::Warning) << "[engine] " << error;
            continue;
        }
        path = folder + "/" + name + ".lock";
        // Close-on-exec keeps the lock from living on in child programs (ffmpeg, llama-server).
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = "could not open the single-instance lock " + path + ": " + std::strerror(errno);
            qmlog::LogStream(qmlog::Warning) << "[engine] " << error;
            continue;
        }
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
            error = "not honouring the single-instance lock " + path + ": it belongs to user " +
                    std::to_string(st.st_uid) + ", not to this user";
            qmlog::LogStream(qmlog::Warning) << "[engine] " << error;
            ::close(fd);
            fd = -1;
            continue;
        }
        break;
    }
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            error = "another Quillmere engine (quillmere_engine or an embedded host) is already running";
        } else {
            error = "could not create the single-instance lock (errno " + std::to_string(err) + ")";
        }
        return false;
    }
    lock.fd = fd;
    lock.name = name;
    lock.path = path;
    lock.held = true;
    instanceNames().insert(name);
    return true;
}

void releaseSingleInstanceLock(SingleInstanceLock& lock) {
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (!lock.held) return;
    ::flock(lock.fd, LOCK_UN);
    ::close(lock.fd);
    lock.fd = -1;
    instanceNames().erase(lock.name);
    lock.held = false;
}


// ---------------------------------------------------------------------------------------------
// Host thread

void EngineHost::Impl::hostThreadMain(Impl& d, std::shared_ptr<std::promise<std::string>> result) {
    auto report = [&result](const std::string& text) {
        try {
            result->set_value(text);
        } catch (const std::future_error&) {
            // Already delivered: the failure comes after a successful start.
        }
    };
    EngineConfig config;
    std::string token;
    std::function<void()> afterTransports;
    {
        std::lock_guard<std::mutex> lock(d.stateMutex);
        config = d.config;
        token = d.token;
        afterTransports = d.afterTransports;
    }

    try {
        // Single-threaded COM apartments have no Linux counterpart; plug-in editors run their
        // own event handling. Plug-in loading reads its isolation settings before the engine
        // can load anything.
        daw::Vst3Instance::configureIsolation(config.plugin_isolation, std::string(), config.plugin_sandbox);
        daw::DawEngine engine(true, config);
        // Clears the engine pointer before the engine goes away, also when unwinding.
        struct EnginePointer {
            Impl& d;
            EnginePointer(Impl& impl, daw::DawEngine& e) : d(impl) {
                std::lock_guard<std::mutex> lock(d.engineMutex);
                d.engine = &e;
            }
            ~EnginePointer() {
                std::lock_guard<std::mutex> lock(d.engineMutex);
                d.engine = nullptr;
            }
        } enginePointer(d, engine);

        engine.audio().setHeadless(config.null_audio);
        engine.setRecordingPreferences(daw::AudioPreferences::load().RecordingPreference);
        // The speech model loads in the background; its status is served at /api/stt/status.
        daw::SttHost::instance().startLoad(findSttModelDir(config), daw::sttLoaderFor(config));

        bool serversUp = false;
        if (d.controlServers) {
            Impl* impl = &d;
            d.controlServer->setMessageHandler([impl](std::uint64_t id, bool local, std::vector<std::uint8_t> frame) {
                impl->owner.onControlMessage(id, local, std::move(frame));
            });
            d.controlServer->setConnectHandler([impl](std::uint64_t id) { impl->owner.onClientConnected(id); });
            const ChannelAccess access{token, config.allowed_origins};
            if (!d.controlServer->start(config.port, config.bind, "control", access)) {
                report("failed to start control WebSocket on " + config.bind + ":" + std::to_string(config.port));
                return;
            }
            if (!d.telemetryServer->start(config.telemetry_port, config.bind, "telemetry", access)) {
                d.controlServer->stop();
                report("failed to start telemetry WebSocket on " + config.bind + ":" +
                       std::to_string(config.telemetry_port));
                return;
            }
            serversUp = true;
        }

        // A failed HTTP start does not fail the engine: it runs without the API, port 0.
        bool httpUp = false;
        if (d.http) {
            http_api::Options options;
            options.bind = config.bind;
            options.port = config.http_port;
            options.token = token;
            options.allowedOrigins = config.allowed_origins;
            options.config = config;
            httpUp = http_api::start(d.httpApi, options);
            if (httpUp) d.httpPort = d.httpApi.port;
        }
        struct HttpStop {
            Impl& d;
            bool& up;
            ~HttpStop() {
                if (up) {
                    d.httpPort = 0;
                    http_api::stop(d.httpApi);
                    up = false;
                }
            }
        } httpStop{d, httpUp};

        // The OSC control surface: every address of the table becomes a frame from the
        // in-process client, queued like one from the app. It is stopped (its thread joined)
        // when this scope ends, after the session thread.
        daw::ControlSurfaceListener controlSurface;
        if (config.osc_port != 0) {
            for (const std::string& address : daw::net::ControlAddressTable::instance()) {
                controlSurface.addRoute(address, [&owner = d.owner, address](const std::vector<float>& args, bool) {
                    owner.onControlSurfaceMessage(address, args);
                });
            }
            controlSurface.setAllowedSenders(config.osc_allowed_senders);
            daw::startControlSurface(controlSurface, config.osc_port, config.osc_any_interface);
        }

        // The engine runs no standalone session-token handshake; say so instead of pretending.
        if (config.server_session_handshake && !config.server_url.empty()) {
            qmlog::LogStream(qmlog::Warning) << "[session] the engine does not run the standalone session-token "
                                                "handshake (the app's token is still taken when it sends one)";
        }

        if (afterTransports) afterTransports();

        SessionSettings settings;
        SessionSettings::init(settings);
        settings.config = config;
        std::atomic<bool> sessionStop{false};
        std::atomic<bool> sessionDone{false};
        // The host thread is the plug-in thread: it owns the editor host, so the plug-ins it
        // loads are its own and are torn down here.
        daw::PluginEditorHost editorHost;
        std::thread session([&] {
            daw::commands::ControlSession::run(engine, d.controlSink, d.telemetrySink, d.inbound, d.connects, editorHost, sessionStop,
                               settings);
            sessionDone = true;
        });
        // Ends the session thread on every way out of this scope.
        struct SessionJoin {
            std::thread& t;
            std::atomic<bool>& stop;
            ~SessionJoin() {
                stop = true;
                if (t.joinable()) t.join();
            }
        } sessionJoin{session, sessionStop};

        d.running = true;
        report(std::string());

        while (!d.stopRequested.load()) {
            editorHost.pumpMessages(50);
            engine.hostTick();
        }

        d.running = false;
        sessionStop = true;
        // The session's last synchronous calls still need this thread.
        while (!sessionDone.load()) editorHost.pumpMessages(10);
        session.join();

        if (httpUp) {
            d.httpPort = 0;
            http_api::stop(d.httpApi);
            httpUp = false;
        }
        if (serversUp) {
            d.telemetryServer->stop();
            d.controlServer->stop();
        }
        if (engine.audio().isRunning() || engine.started()) engine.stop();
    } catch (const std::exception& e) {
        d.telemetryServer->stop();
        d.controlServer->stop();
        qmlog::LogStream(qmlog::Error) << "[daw] host thread terminated: " << e.what();
        report(std::string("host thread failed: ") + e.what());
        d.running = false;
    } catch (...) {
        d.telemetryServer->stop();
        d.controlServer->stop();
        qmlog::LogStream(qmlog::Error) << "[daw] host thread terminated by an unknown exception";
        report("host thread failed");
        d.running = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

EngineHost::EngineHost() : impl_(std::make_unique<Impl>(*this)) {}

EngineHost::~EngineHost() {
    try {
        stop();
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(impl_->outMutex);
        ++impl_->stopGeneration;
    }
    impl_->frameReady.notify_all();
}

bool EngineHost::start(const EngineStartRequest& request, std::string& error) {
    Impl& d = *impl_;
    if (d.started) {
        error = "already started";
        return false;
    }
    const std::string name = instanceName();
    engineDataDir();
    if (!acquireSingleInstanceLock(d.instanceLock, error, name)) return false;

    EngineConfig config = request.config;
    std::string token = config.ws_token;
    bool generated = false;
    if ((request.controlServers || request.http) && token.empty()) {
        token = generateAccessToken();
        generated = true;
    }
    config.ws_token = token;
    setCurrentEngineConfig(config);
    {
        std::lock_guard<std::mutex> lock(d.stateMutex);
        d.controlServers = request.controlServers;
        d.http = request.http;
        d.frames = request.frames;
        d.config = config;
        d.token = token;
        d.tokenGenerated = generated;
        d.afterTransports = request.afterTransports;
    }

    LegacyImportReport legacy;
    runLegacyMigrationOnce(legacy);
    if (legacy.ran) {
        qmlog::LogStream(qmlog::Info) << "[daw] legacy data import: " << legacy.copied << " copied, "
                                      << legacy.alreadyPresent << " already present, " << legacy.errors.size()
                                      << " errors";
    }

    d.stopRequested = false;
    {
        std::lock_guard<std::mutex> lock(d.outMutex);
        d.queued.clear();
        d.queuedBytes = 0;
    }

    auto result = std::make_shared<std::promise<std::string>>();
    auto outcome = result->get_future();
    try {
        d.hostThread = std::thread(&Impl::hostThreadMain, std::ref(d), result);
    } catch (...) {
        releaseSingleInstanceLock(d.instanceLock);
        throw;
    }
    const std::string text = outcome.get();
    if (!text.empty()) {
        if (d.hostThread.joinable()) d.hostThread.join();
        releaseSingleInstanceLock(d.instanceLock);
        error = text;
        return false;
    }
    d.started = true;
    return true;
}

void EngineHost::stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    {
        std::lock_guard<std::mutex> lock(d.wakeMutex);
        d.stopRequested = true;
    }
    d.wake.notify_all();
    if (d.hostThread.joinable()) {
        if (d.hostThread.get_id() == std::this_thread::get_id()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
        d.hostThread.join();
        d.hostThread = std::thread();
    }
    d.started = false;
    releaseSingleInstanceLock(d.instanceLock);
    {
        std::lock_guard<std::mutex> lock(d.outMutex);
        ++d.stopGeneration;
    }
    d.frameReady.notify_all();
}

bool EngineHost::isRunning() const { return impl_->running.load(); }

bool EngineHost::withEngine(const std::function<void(daw::DawEngine&)>& fn) {
    std::lock_guard<std::mutex> lock(impl_->engineMutex);
    if (impl_->engine == nullptr) return false;
    fn(*impl_->engine);
    return true;
}

EngineConfig EngineHost::config() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->config;
}

std::string EngineHost::accessToken() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->token;
}

bool EngineHost::tokenWasGenerated() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->tokenGenerated;
}

std::uint16_t EngineHost::httpPort() const { return impl_->httpPort.load(); }

std::uint16_t EngineHost::controlPort() const {
    const std::uint16_t bound = impl_->controlServer->boundPort();
    return bound != 0 ? bound : config().port;
}

std::uint16_t EngineHost::telemetryPort() const {
    const std::uint16_t bound = impl_->telemetryServer->boundPort();
    return bound != 0 ? bound : config().telemetry_port;
}

// ---------------------------------------------------------------------------------------------
// Frames

bool EngineHost::framesEnabled() const { return impl_->frames.load(); }

bool EngineHost::enqueueInbound(std::vector<std::uint8_t>&& frame, std::uint64_t clientId, bool localClient) {
    InboundFrame item{clientId, localClient, false, 0, std::move(frame)};
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
    item.wellFormed = daw::wire::parseFrame(item.frame.data(), item.frame.size(), item.type, payload, length);
    return enqueueParsed(std::move(item), payload, length);
}

bool EngineHost::enqueueParsed(InboundFrame&& item, const std::uint8_t* payload, std::size_t length) {
    if (item.wellFormed && tryCallAudioFastPath(item.type, payload, length)) return true;
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.inboundMutex);
    if (d.inbound.tryEnqueue(std::move(item))) return true;
    qmlog::LogStream(qmlog::Error) << "[daw] inbound enqueue failed (out of memory), dropping frame";
    return false;
}

bool EngineHost::tryCallAudioFastPath(std::uint8_t type, const std::uint8_t* payload, std::size_t length) {
    namespace wire = daw::wire;
    Impl& d = *impl_;
    if (type == wire::typeId(wire::MessageType::C2S_CallAudioPacketsMulti)) {
        wire::C2S_CallAudioPacketsMulti message;
        if (!wire::decodeCallAudioPacketsMulti(payload, length, message)) return false;
        for (const auto& entry : message.entries) {
            if (entry.slot >= 8) return false;  // the whole frame takes the ordinary way
        }
        std::lock_guard<std::mutex> lock(d.engineMutex);
        if (d.engine == nullptr) return false;
        for (const auto& entry : message.entries) {
            if (!entry.packets.empty())
                d.engine->callBridge().pushRemoteFrames(entry.slot, entry.packets.data(), entry.packets.size());
        }
        return true;
    }
    if (type == wire::typeId(wire::MessageType::C2S_CallAudioPackets)) {
        wire::C2S_CallAudioPackets message;
        if (!wire::decodeCallAudioPackets(payload, length, message) || message.slot >= 8) return false;
        std::lock_guard<std::mutex> lock(d.engineMutex);
        if (d.engine == nullptr) return false;
        if (message.release) d.engine->callBridge().releaseRemoteSlot(message.slot);
        else if (!message.packets.empty())
            d.engine->callBridge().pushRemoteFrames(message.slot, message.packets.data(), message.packets.size());
        return true;
    }
    return false;
}

void EngineHost::onControlSurfaceMessage(const std::string& address, const std::vector<float>& args) {
    auto frame = daw::net::ControlAddressTable::toFrame(address, args);
    if (!frame.empty()) enqueueInbound(std::move(frame), kInProcessClientId, true);
}

void EngineHost::onControlMessage(std::uint64_t clientId, bool localClient, std::vector<std::uint8_t> frame) {
    enqueueInbound(std::move(frame), clientId, localClient);
}

void EngineHost::onClientConnected(std::uint64_t clientId) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.connectMutex);
    std::uint64_t id = clientId;
    if (!d.connects.tryEnqueue(std::move(id))) {
        qmlog::LogStream(qmlog::Error) << "[daw] connect enqueue failed (out of memory) for client " << clientId;
    }
}

bool EngineHost::submitFrame(const std::uint8_t* data, std::size_t length) {
    Impl& d = *impl_;
    if (!d.frames.load() || !d.running.load() || data == nullptr) return false;
    InboundFrame item{kInProcessClientId, true, false, 0, std::vector<std::uint8_t>(data, data + length)};
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
    item.wellFormed = daw::wire::parseFrame(item.frame.data(), item.frame.size(), item.type, payload, payloadLength);
    if (!item.wellFormed) return false;
    return enqueueParsed(std::move(item), payload, payloadLength);
}

void EngineHost::pushOutbound(std::uint32_t channel, std::uint64_t clientId, std::span<const std::uint8_t> frame) {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.outMutex);
    std::shared_ptr<FrameCallback> callback = d.callback;
    if (callback) {
        ++d.callbacksInFlight;
        lock.unlock();
        const OutboundFrame item{channel, clientId, std::vector<std::uint8_t>(frame.begin(), frame.end())};
        ++tlsCallbackDepth;
        try {
            (*callback)(item);
        } catch (...) {
            // A throwing callback must not take the producing thread down.
        }
        --tlsCallbackDepth;
        lock.lock();
        --d.callbacksInFlight;
        lock.unlock();
        d.callbackDone.notify_all();
        return;
    }
    const std::uint64_t budget = channel == 1 ? d.telemetryBudget : d.controlBudget;
    if (d.queuedBytes + frame.size() > budget) {
        d.dropped.fetch_add(1);
        return;
    }
    d.queued.push_back(OutboundFrame{channel, clientId, std::vector<std::uint8_t>(frame.begin(), frame.end())});
    d.queuedBytes += frame.size();
    lock.unlock();
    d.frameReady.notify_one();
}

int EngineHost::pollFrame(std::uint8_t* buffer, std::size_t capacity, std::size_t& length, std::uint32_t* channel,
                          std::uint64_t* clientId) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.outMutex);
    if (d.queued.empty()) return 0;
    OutboundFrame& oldest = d.queued.front();
    length = oldest.bytes.size();
    if (buffer == nullptr || capacity < length) return -1;
    std::copy(oldest.bytes.begin(), oldest.bytes.end(), buffer);
    if (channel) *channel = oldest.channel;
    if (clientId) *clientId = oldest.clientId;
    d.queuedBytes -= length;
    d.queued.pop_front();
    return 1;
}

bool EngineHost::waitFrame(std::int32_t timeoutMs) {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.outMutex);
    if (!d.queued.empty()) return true;
    if (timeoutMs <= 0) return false;
    // Long waits go in slices of at most a day; a stop of the host ends the wait at once.
    const std::uint64_t generation = d.stopGeneration;
    auto remaining = std::chrono::milliseconds(timeoutMs);
    while (remaining.count() > 0 && d.queued.empty() && d.stopGeneration == generation) {
        const auto slice = std::min<std::chrono::milliseconds>(remaining, std::chrono::hours(24));
        const auto before = std::chrono::steady_clock::now();
        d.frameReady.wait_for(lock, slice, [&] { return !d.queued.empty() || d.stopGeneration != generation; });
        remaining -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    }
    return !d.queued.empty();
}

void EngineHost::setFrameCallback(FrameCallback callback) {
    Impl& d = *impl_;
    std::shared_ptr<FrameCallback> holder;
    if (callback) holder = std::make_shared<FrameCallback>(std::move(callback));
    std::unique_lock<std::mutex> lock(d.outMutex);
    std::swap(d.callback, holder);
    d.callbackDone.wait(lock, [&] { return d.callbacksInFlight <= tlsCallbackDepth; });
    lock.unlock();
    holder.reset();
}

std::uint64_t EngineHost::droppedFrames() const { return impl_->dropped.load(); }

}  // namespace engine_host
