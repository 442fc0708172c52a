#pragma once
// The engine's one set of rules for who may talk to it: the access check of a request (token in a
// header, as a bearer token or in the query; browser origin), the loopback tests, the
// process-wide lockout of addresses that keep presenting bad tokens or pairing codes, and the
// masking of secret query values in logged URLs. The WebSocket upgrade, the HTTP request gate and
// the pairing redemption all use these, so a failure on one counts on the others.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct AuthConfig {
    std::string token;
    std::vector<std::string> allowedOrigins;
};

struct AccessRequest {
    std::string target;         // path and query as received
    std::string authorization;  // Authorization header, empty when absent
    std::string dawToken;       // X-Daw-Token header, empty when absent
    std::string origin;         // Origin header, empty when absent
    bool originPresent = false;
};

enum AuthResult : int {
    AuthOk = 0,
    AuthMissingToken = 1,
    AuthInvalidToken = 2,
    AuthOriginNotAllowed = 3,
    AuthNoTokenConfigured = 4,
};

// Pure: no logging, no lockout bookkeeping (the callers do both).
AuthResult checkAccess(const AccessRequest& request, const std::string& token,
                       const std::vector<std::string>& allowedOrigins);
const char* authResultName(int result);

// Equal texts; the time taken depends only on the longer length.
bool constantTimeEquals(std::string_view a, std::string_view b);
// Value of the first query parameter called `name` in the target, percent-decoded; empty when absent.
std::string queryParameter(std::string_view target, std::string_view name);
std::string percentDecode(std::string_view text);

bool isOriginAllowed(const std::string& origin, const std::vector<std::string>& allowedOrigins);
// Sets the local-client flag of a connection.
bool isLoopbackAddress(const std::string& address);
// Exempts a peer from the lockout.
bool isLoopbackHostName(const std::string& host);

bool isSensitiveKey(std::string_view key);
std::string redactSensitiveQuery(std::string_view text);

class AuthLockout {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kFailureWindow{60};
    static constexpr std::chrono::seconds kFirstLock{60};
    static constexpr std::chrono::seconds kLongestLock{900};
    static constexpr std::size_t kMaxAddresses = 4096;

    static AuthLockout& instance();

    bool isLockedOut(const std::string& address, TimePoint now);
    void recordFailure(const std::string& address, TimePoint now);
    void clear(const std::string& address);
    std::int64_t retryAfterSeconds(const std::string& address, TimePoint now);
    std::size_t size();

private:
    struct Entry {
        int failures = 0;
        TimePoint windowStart{};
        TimePoint lockedUntil{};
        std::chrono::seconds lastLock{0};
    };
    std::mutex mutex_;
    std::map<std::string, Entry> table_;
};
