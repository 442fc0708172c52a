#pragma once
// The engine's side of a Friends call besides its audio (graph/call_bridge.h): whether the call
// audio bridge is active (and whether the call belongs to a livestream participants' session),
// and the call owner's one-shot recording grant.
//
// Threads: every operation is safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace daw {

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
