#include "core/call_state.h"

#include <algorithm>

namespace daw {

void CallBridge::pushGuestPcm(std::uint8_t slot, const std::vector<std::uint8_t>& packets) {
    if (slot >= kSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_[slot] += packets.size();
    ended_[slot] = false;
}

void CallBridge::endGuestStream(std::uint8_t slot) {
    if (slot >= kSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[slot] = true;
}

std::uint64_t CallBridge::bytesPushed(std::uint8_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot < kSlots ? bytes_[slot] : 0;
}

bool CallBridge::ended(std::uint8_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot < kSlots && ended_[slot];
}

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
