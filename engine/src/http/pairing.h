#pragma once
// Short-lived pairing codes: a client holding the access token asks for a code; a new client
// trades the code, once, for the token. At most four codes are outstanding, each for 120 s, and
// a run of failed redemptions (from any address, this machine included) voids them all, so the
// code space cannot be searched from any peer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

struct PairingCode {
    std::string code;
    std::int64_t expiresAt = 0;  // steady clock, nanoseconds
};

class PairingCodeStore {
public:
    static constexpr std::size_t kMaxOutstanding = 4;
    static constexpr std::size_t kCodeLength = 8;
    static constexpr int kFailuresBeforeVoiding = 5;

    static PairingCodeStore& instance();
    explicit PairingCodeStore(std::function<std::string(std::size_t)> generator);

    std::string issue(std::int64_t now);
    bool redeem(const std::string& presented, std::int64_t now);
    std::int64_t lifetimeSeconds() const { return lifetime_; }

private:
    std::function<std::string(std::size_t)> generator_;
    const std::int64_t lifetime_ = 120;
    std::mutex mutex_;
    std::vector<PairingCode> codes_;
    int failures_ = 0;
};

// Digits from the system's cryptographic source, each equally likely.
std::string randomDigits(std::size_t length);
std::int64_t steadyNowNanoseconds();

namespace http_api {
void newPairingCode(const httplib::Request& request, httplib::Response& response);
// The presented body (at most 4 KiB, already read) against the store; always answers.
void redeemPairingCode(const std::string& body, const std::string& remoteAddress, const std::string& token,
                       httplib::Response& response);
}  // namespace http_api
