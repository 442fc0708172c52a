#include "net/auth.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isLocalOrigin(std::string_view origin) {
    const std::string o = qm::asciiLower(trimBlanks(origin));
    std::string_view rest(o);
    if (startsWith(rest, "http://")) rest.remove_prefix(7);
    else if (startsWith(rest, "https://")) rest.remove_prefix(8);
    else return false;
    if (rest.find('/') != std::string_view::npos) return false;
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = rest.substr(0, close + 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || after.size() < 2)) return false;
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            const auto port = rest.substr(colon + 1);
            if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
        }
    }
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

bool constantTimeEquals(std::string_view a, std::string_view b) {
    std::uint32_t acc = static_cast<std::uint32_t>(a.size() ^ b.size());
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        acc |= x ^ y;
    }
    return acc == 0;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string queryParameter(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        if (percentDecode(piece.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string() : percentDecode(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return {};
        query.remove_prefix(amp + 1);
    }
}

AuthResult checkAccess(const AccessRequest& request, const std::string& token,
                       const std::vector<std::string>& allowedOrigins) {
    if (token.empty()) return AuthNoTokenConfigured;
    if (request.originPresent && !isOriginAllowed(request.origin, allowedOrigins)) return AuthOriginNotAllowed;

    std::vector<std::string> candidates;
    const std::string_view auth = trimBlanks(request.authorization);
    if (auth.size() >= 8 && qm::asciiLower(auth.substr(0, 7)) == "bearer ") {
        candidates.emplace_back(trimBlanks(auth.substr(7)));
    }
    if (!request.dawToken.empty()) candidates.emplace_back(trimBlanks(request.dawToken));
    if (std::string q = queryParameter(request.target, "token"); !q.empty()) candidates.push_back(std::move(q));
    if (candidates.empty()) return AuthMissingToken;

    // Every candidate is compared, so the time does not tell which one matched.
    bool match = false;
    for (const auto& c : candidates) match |= constantTimeEquals(c, token);
    return match ? AuthOk : AuthInvalidToken;
}

const char* authResultName(int result) {
    switch (result) {
    case AuthOk: return "ok";
    case AuthMissingToken: return "missing token";
    case AuthInvalidToken: return "invalid token";
    case AuthOriginNotAllowed: return "origin not allowed";
    case AuthNoTokenConfigured: return "server has no token configured";
    default: return "unknown";
    }
}

bool isOriginAllowed(const std::string& origin, const std::vector<std::string>& allowedOrigins) {
    if (isLocalOrigin(origin)) return true;
    const std::string o = qm::asciiLower(trimBlanks(origin));
    return std::any_of(allowedOrigins.begin(), allowedOrigins.end(),
                       [&](const std::string& a) { return qm::asciiLower(trimBlanks(a)) == o; });
}

bool isLoopbackAddress(const std::string& address) {
    return address == "::1" || address == "[::1]" || address == "0:0:0:0:0:0:0:1" || address == "::ffff:127.0.0.1" ||
           address == "::ffff:7f00:1" || (address.size() >= 4 && startsWith(address, "127."));
}

bool isLoopbackHostName(const std::string& host) {
    return host == "::1" || host == "localhost" || host == "::ffff:127.0.0.1" ||
           (host.size() >= 4 && startsWith(host, "127."));
}

bool isSensitiveKey(std::string_view key) {
    static constexpr std::array<std::string_view, 17> kKeys = {
        "token", "publishsecret", "secret", "password", "passwd", "pwd", "credential", "capability", "apikey",
        "api_key", "access_token", "auth", "authorization", "sig", "signature", "admin", "member"};
    const std::string k = qm::asciiLower(key);
    return std::find(kKeys.begin(), kKeys.end(), k) != kKeys.end();
}

std::string redactSensitiveQuery(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    bool keyStart = true;
    while (i < text.size()) {
        if (keyStart) {
            keyStart = false;
            std::size_t end = i;
            while (end < text.size() && text[end] != '=' && text[end] != '&' && text[end] != ' ' && text[end] != '#')
                ++end;
            if (end < text.size() && text[end] == '=' && isSensitiveKey(text.substr(i, end - i))) {
                out.append(text.substr(i, end - i)).append("=***");
                i = end + 1;
                while (i < text.size() && text[i] != '&' && text[i] != ' ' && text[i] != '#' && text[i] != '"' &&
                       text[i] != '\'')
                    ++i;
                continue;
            }
        }
        const char c = text[i++];
        out.push_back(c);
        if (c == '?' || c == '&') keyStart = true;
    }
    return out;
}

AuthLockout& AuthLockout::instance() {
    static AuthLockout lockout;
    return lockout;
}

bool AuthLockout::isLockedOut(const std::string& address, TimePoint now) {
    if (isLoopbackHostName(address)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = table_.find(address);
    return it != table_.end() && now < it->second.lockedUntil;
}

void AuthLockout::recordFailure(const std::string& address, TimePoint now) {
    if (isLoopbackHostName(address)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_.size() > kMaxAddresses && table_.find(address) == table_.end()) {
        std::erase_if(table_, [&](const auto& item) {
            return now >= item.second.lockedUntil && now - item.second.windowStart > kFailureWindow;
        });
        if (table_.size() > kMaxAddresses) return;
    }
    Entry& e = table_[address];
    if (now < e.lockedUntil) return;
    if (e.failures == 0 || now - e.windowStart > kFailureWindow) {
        e.windowStart = now;
        e.failures = 0;
    }
    if (++e.failures >= kMaxFailures) {
        const std::chrono::seconds length = e.lastLock.count() == 0 ? kFirstLock : std::min(e.lastLock * 2, kLongestLock);
        e.lastLock = length;
        e.lockedUntil = now + length;
        e.failures = 0;
    }
}

void AuthLockout::clear(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.erase(address);
}

std::int64_t AuthLockout::retryAfterSeconds(const std::string& address, TimePoint now) {
    if (isLoopbackHostName(address)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = table_.find(address);
    if (it == table_.end() || !(now < it->second.lockedUntil)) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(it->second.lockedUntil - now).count() + 1;
}

std::size_t AuthLockout::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.size();
}
