#include "core/call_state.h"

#include <algorithm>

namespace daw {

CallState::CallState(Now now) : now_(std::move(now)) {}

CallState::Clock::time_point CallState::now() const { return now_ ? now_() : Clock::now(); }

void CallState::setAudioBridge(bool active, bool livestreamCall) {
    std::lock_guard<std::mutex> lock(mutex_);
    livestream_ = active && livestreamCall;
    active_ = active;
}

bool CallState::bridgeActive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

bool CallState::startedDuringLivestream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return livestream_;
}

void CallState::grantRecording(std::uint32_t ms) {
    const auto at = now();
    std::lock_guard<std::mutex> lock(mutex_);
    granted_ = ms != 0;
    deadline_ = at + std::chrono::milliseconds(std::min(ms, kMaxGrantMs));
}

bool CallState::consumeRecordingGrant() {
    const auto at = now();
    std::lock_guard<std::mutex> lock(mutex_);
    // One grant lets one message through, also when a new grant arrives at the same moment.
    const bool valid = granted_ && deadline_ > at;
    granted_ = false;
    return valid;
}

}  // namespace daw
