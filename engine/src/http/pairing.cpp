#include "http/pairing.h"

#include "http/http_api.h"
#include "net/auth.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

std::int64_t steadyNowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string randomDigits(std::size_t length) {
    std::random_device device;
    std::string digits;
    digits.reserve(length);
    while (digits.size() < length) {
        const std::uint32_t value = device();
        if (value >= 4000000000u) continue;  // keeps every digit equally likely
        digits.push_back(static_cast<char>('0' + value % 10));
    }
    return digits;
}

PairingCodeStore& PairingCodeStore::instance() {
    static PairingCodeStore store(randomDigits);
    return store;
}

PairingCodeStore::PairingCodeStore(std::function<std::string(std::size_t)> generator)
    : generator_(std::move(generator)) {}

std::string PairingCodeStore::issue(std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(codes_, [now](const PairingCode& c) { return c.expiresAt <= now; });
    while (codes_.size() >= kMaxOutstanding) codes_.erase(codes_.begin());
    std::string code = generator_(kCodeLength);
    codes_.push_back({code, now + lifetime_ * 1000000000});
    return code;
}

bool PairingCodeStore::redeem(const std::string& presented, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ptrdiff_t match = -1;
    for (std::size_t i = 0; i < codes_.size(); ++i) {
        if (constantTimeEquals(codes_[i].code, presented) && now < codes_[i].expiresAt)
            match = static_cast<std::ptrdiff_t>(i);
    }
    if (match >= 0) {
        codes_.erase(codes_.begin() + match);
        return true;
    }
    if (++failures_ >= kFailuresBeforeVoiding) {
        codes_.clear();
        failures_ = 0;
    }
    return false;
}

namespace http_api {

void newPairingCode(const httplib::Request&, httplib::Response& response) {
    auto& store = PairingCodeStore::instance();
    const std::string code = store.issue(steadyNowNanoseconds());
    sendJson(response, {{"code", code}, {"expiresInSeconds", store.lifetimeSeconds()}, {"ok", true}});
}

void redeemPairingCode(const std::string& body, const std::string& remoteAddress, const std::string& token,
                       httplib::Response& response) {
    std::string presented;
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        const auto it = parsed.find("code");
        if (it != parsed.end() && it->is_string()) presented = it->get<std::string>();
    }
    const auto now = steadyNowNanoseconds();
    const AuthLockout::TimePoint time{std::chrono::nanoseconds(now)};
    if (PairingCodeStore::instance().redeem(presented, now)) {
        AuthLockout::instance().clear(remoteAddress);
        response.status = 200;
        sendJson(response, {{"ok", true}, {"token", token}});
        return;
    }
    AuthLockout::instance().recordFailure(remoteAddress, time);
    response.status = 401;
    sendJson(response, {{"error", "invalid or expired pairing code"}, {"ok", false}});
}

}  // namespace http_api
