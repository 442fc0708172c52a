#pragma once
// The object behind one engine handle. It owns everything that runs: the host thread, on whose
// stack the engine core lives; the session thread; the control and telemetry channel servers;
// the in-process frame queues; and the access token. It keeps one engine per instance name for
// the user (in this process and across processes), starts the transports in a fixed order,
// reports the outcome of start synchronously and shuts down in reverse order.
//
// Threads: start, stop and destruction come from one controlling thread at a time. The frame
// operations and withEngine may be called from any thread.

#include "base/engine_config.h"
#include "base/inbound_frame.h"
#include "commands/control_session.h"
#include "commands/session_settings.h"
#include "plugins/plugin_editor_host.h"
#include "core/daw_engine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine_host {

struct OutboundFrame {
    std::uint32_t channel = 0;  // 0 control, 1 telemetry
    std::uint64_t clientId = 0; // 0 for a broadcast
    std::vector<std::uint8_t> bytes;
};

using FrameCallback = std::function<void(const OutboundFrame&)>;

struct EngineStartRequest {
    bool controlServers = true;
    bool http = true;
    bool frames = false;
    EngineConfig config;
    // Runs on the host thread once the transports are up, before the session starts; a throw
    // fails the start like any other failure of the host thread (which then stops what it started).
    std::function<void()> afterTransports;
};

class EngineHost {
public:
    EngineHost();
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Process-wide start-up, once per process.
    static void initProcessOnce();

    // Blocks until the host thread has reported. False with the reason in `error`.
    bool start(const EngineStartRequest& request, std::string& error);
    // Stops and joins the host thread; nothing when not started. Throws std::system_error
    // (resource_deadlock_would_occur) when called on the host thread itself.
    void stop();
    bool isRunning() const;
    // Calls fn with the live engine under the engine lock; false without calling when none lives.
    // fn must not call withEngine again.
    bool withEngine(const std::function<void(daw::DawEngine&)>& fn);

    // What the last start put in force (the built-in defaults before the first start).
    EngineConfig config() const;
    std::string accessToken() const;
    bool tokenWasGenerated() const;
    // The port the HTTP API really listens on while it runs, else 0.
    std::uint16_t httpPort() const;
    // The ports the control and telemetry channels really listen on while they run (the system's
    // choice when the configuration asked for port 0), else the configured ones.
    std::uint16_t controlPort() const;
    std::uint16_t telemetryPort() const;

    // In-process frames.
    bool submitFrame(const std::uint8_t* data, std::size_t length);
    // 1 copied, 0 empty, -1 buffer missing or too small (length written, frame kept).
    int pollFrame(std::uint8_t* buffer, std::size_t capacity, std::size_t& length, std::uint32_t* channel,
                  std::uint64_t* clientId);
    bool waitFrame(std::int32_t timeoutMs);
    void setFrameCallback(FrameCallback callback);
    std::uint64_t droppedFrames() const;
    bool framesEnabled() const;

    // Entry points of the transports.
    bool enqueueInbound(std::vector<std::uint8_t>&& frame, std::uint64_t clientId, bool localClient);
    // The call-audio messages go to the call bridge on the calling (network) thread.
    bool tryCallAudioFastPath(std::uint8_t type, const std::uint8_t* payload, std::size_t length);
    void onControlMessage(std::uint64_t clientId, bool localClient, std::vector<std::uint8_t> frame);
    void onClientConnected(std::uint64_t clientId);
    // Route callback of the OSC control surface: the message becomes a frame from the
    // in-process client.
    void onControlSurfaceMessage(const std::string& address, const std::vector<float>& args);
    void pushOutbound(std::uint32_t channel, std::uint64_t clientId, std::span<const std::uint8_t> frame);

    struct Impl;

private:
    bool enqueueParsed(InboundFrame&& item, const std::uint8_t* payload, std::size_t length);

    std::unique_ptr<Impl> impl_;
};

// One engine per instance name for the user: a process-wide set for this process and a
// flock'd lock file for other processes.
// The lock lives in a folder of this user's alone: the session's runtime folder, else
// /tmp/quillmere-<uid>, else a folder in the user's cache; each is used only when it is a real
// folder owned by this user that no other user may write to, and a lock file there that belongs
// to another user is never honoured (the warning names the file and the reason).
struct SingleInstanceLock {
    std::string name;
    std::string path;  // the lock file held
    int fd = -1;
    bool held = false;
    ~SingleInstanceLock();
};
bool acquireSingleInstanceLock(SingleInstanceLock& lock, std::string& error, const std::string& name);
void releaseSingleInstanceLock(SingleInstanceLock& lock);

// "QuillmereEngine" followed by the ASCII letters and digits of DAW_INSTANCE_NAME.
std::string instanceName();
// Scheme and authority of a server URL, ws(s) turned into http(s).
std::string normalizeServerUrl(const std::string& url);
// 24 random bytes as 48 lowercase hex digits; aborts when the system generator fails.
std::string generateAccessToken();

}  // namespace engine_host
