#pragma once
// Small stand-ins for the engine core and the command session, which are built elsewhere. They
// let the host run its whole life cycle and let a frame travel through the queues: the session
// answers the protocol-version exchange and refuses everything else with the standard errors.
// The host reaches them only through the names in hosted_engine.h, so the real classes replace
// them there.

#include "host/block_queue.h"
#include "host/frame_sink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace engine_host {

struct InboundFrame;
struct SessionSettings;

namespace standin {

struct AudioIO {
    bool nullAudio = false;  // set by the host thread before anything starts
    bool isRunning() const { return running.load(); }
    std::atomic<bool> running{false};
};

// Guest call audio, safe from any thread; the stand-in only keeps count.
class CallBridge {
public:
    void pushGuestPcm(std::uint8_t slot, const std::vector<std::uint8_t>& packets);
    void endGuestStream(std::uint8_t slot);
    std::uint64_t bytesPushed(std::uint8_t slot);
    bool ended(std::uint8_t slot);

private:
    std::mutex mutex_;
    std::uint64_t bytes_[8] = {};
    bool ended_[8] = {};
};

class Engine {
public:
    AudioIO& audio() { return audio_; }
    CallBridge& callBridge() { return callBridge_; }
    // Audio start as the session's auto-start does it; only the device-less mode exists here.
    void startAudio();
    bool started() const { return audio_.isRunning(); }
    void stop();
    void hostTick() {}

private:
    AudioIO audio_;
    CallBridge callBridge_;
};

class ControlSession {
public:
    static void run(Engine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                    BlockQueue<InboundFrame>& inbound, BlockQueue<std::uint64_t>& connects,
                    std::atomic<bool>& stop, const SessionSettings& settings);
    // Answers one inbound frame through the control sink.
    static void dispatch(daw::net::FrameSink& control, std::uint64_t clientId, const std::vector<std::uint8_t>& frame);
};

}  // namespace standin
}  // namespace engine_host
