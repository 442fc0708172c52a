#pragma once
// The engine's side of a Friends call: the guest audio the network thread hands in, whether the
// call audio bridge is active (and whether the call belongs to a livestream participants'
// session), and the call owner's one-shot recording grant.
//
// Threads: every operation is safe from any thread. The network thread pushes guest audio while
// the session thread reads the flags and takes the grant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace daw {

// Guest call audio per slot: what arrived and whether the guest's stream ended. The engine keeps
// the byte count; the call's mixing reads the packets from here.
class CallBridge {
public:
    static constexpr std::uint8_t kSlots = 8;

    void pushGuestPcm(std::uint8_t slot, const std::vector<std::uint8_t>& packets);
    void endGuestStream(std::uint8_t slot);
    std::uint64_t bytesPushed(std::uint8_t slot);
    bool ended(std::uint8_t slot);

private:
    std::mutex mutex_;
    std::uint64_t bytes_[kSlots] = {};
    bool ended_[kSlots] = {};
};

class CallState {
public:
    using Clock = std::chrono::steady_clock;
    // The time source of the grant's deadline; tests pass one they advance by hand.
    using Now = std::function<Clock::time_point()>;

    // A grant lasts at most this long, whatever the owner asks for.
    static constexpr std::uint32_t kMaxGrantMs = 10000;

    explicit CallState(Now now = {});

    void setAudioBridge(bool active, bool livestreamCall);
    bool bridgeActive() const;
    bool startedDuringLivestream() const;

    // A grant of `ms` milliseconds (at most kMaxGrantMs); 0 withdraws the grant.
    void grantRecording(std::uint32_t ms);
    // True once for a grant that has not expired; the grant is used up either way.
    bool consumeRecordingGrant();

private:
    Clock::time_point now() const;

    Now now_;
    mutable std::mutex mutex_;
    bool active_ = false;
    bool livestream_ = false;
    bool granted_ = false;
    Clock::time_point deadline_{};
};

}  // namespace daw
