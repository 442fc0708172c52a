// The access check, the origin rule, the lockout table and the masking of secrets in URLs.

#include "net/auth.h"

#include <gtest/gtest.h>

namespace {

const std::string kToken = "s3cret-token";

TEST(AccessCheck, CandidatesOriginsAndResults) {
    struct Case {
        const char* name;
        AccessRequest request;
        AuthResult expected;
    };
    const std::vector<Case> cases = {
        {"header, no origin", {"/", "", kToken, "", false}, AuthOk},
        {"bearer, any case", {"/", "  bEaReR  " + kToken + "\t", "", "", false}, AuthOk},
        {"query, percent-encoded key", {"/x?a=1&%74oken=" + kToken, "", "", "", false}, AuthOk},
        {"wrong header, right query", {"/?token=" + kToken, "", "wrong", "", false}, AuthOk},
        {"bearer word alone", {"/", "Bearer", "", "", false}, AuthMissingToken},
        {"blank header", {"/", "", "   ", "", false}, AuthInvalidToken},
        {"case matters", {"/?token=S3CRET-TOKEN", "", "", "", false}, AuthInvalidToken},
        {"prefix of token", {"/?token=s3cret", "", "", "", false}, AuthInvalidToken},
        {"query without value", {"/?token", "", "", "", false}, AuthMissingToken},
        {"local origin", {"/", "", kToken, "HTTP://LOCALHOST", true}, AuthOk},
        {"origin with slash", {"/", "", kToken, "http://localhost:5173/", true}, AuthOriginNotAllowed},
        {"empty origin header", {"/", "", kToken, "", true}, AuthOriginNotAllowed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkAccess(c.request, kToken, {}), c.expected) << c.name;
    }
    EXPECT_EQ(checkAccess({"/", "", kToken, "", false}, "", {}), AuthNoTokenConfigured);
    EXPECT_STREQ(authResultName(AuthOriginNotAllowed), "origin not allowed");
    EXPECT_STREQ(authResultName(99), "unknown");
}

TEST(AccessCheck, OriginRule) {
    const std::vector<std::string> allowed = {" https://studio.example ", "null"};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://localhost:5173", true},  {"http://localhost:5173/", false}, {"HTTP://LOCALHOST", true},
        {"http://[::1]:8080", true},      {"https://127.0.0.1", true},       {"http://localhost:", false},
        {"http://127.0.0.1:abc", false},  {"ws://localhost", false},         {"http://[::1", false},
        {"http://localhost.evil", false}, {"https://STUDIO.example", true},  {"https://studio.example:443", false},
        {"null", true},
    };
    for (const auto& [origin, ok] : cases) EXPECT_EQ(isOriginAllowed(origin, allowed), ok) << origin;
    EXPECT_FALSE(isOriginAllowed("null", {}));
}

TEST(AccessCheck, LoopbackTests) {
    for (const char* a : {"::1", "[::1]", "::ffff:127.0.0.1", "127.0.0.2"}) EXPECT_TRUE(isLoopbackAddress(a)) << a;
    for (const char* a : {"127", "192.168.1.2", "::2", "localhost"}) EXPECT_FALSE(isLoopbackAddress(a)) << a;
    EXPECT_TRUE(isLoopbackHostName("localhost"));
    EXPECT_FALSE(isLoopbackHostName("[::1]"));
}

TEST(Lockout, GrowingLocksWindowsAndRetryAfter) {
    AuthLockout lockout;
    const std::string peer = "192.0.2.7";
    const auto t0 = AuthLockout::Clock::now();
    using std::chrono::seconds;

    // Failures more than a window apart never lock.
    for (int i = 0; i < 10; ++i) lockout.recordFailure(peer, t0 + seconds(61 * i));
    EXPECT_FALSE(lockout.isLockedOut(peer, t0 + seconds(61 * 9)));

    const auto t1 = t0 + seconds(1000);
    for (int i = 0; i < 5; ++i) lockout.recordFailure(peer, t1 + seconds(i));
    const auto locked = t1 + seconds(4);
    EXPECT_TRUE(lockout.isLockedOut(peer, locked));
    EXPECT_EQ(lockout.retryAfterSeconds(peer, locked), 61);
    EXPECT_EQ(lockout.retryAfterSeconds(peer, locked + seconds(59) + std::chrono::milliseconds(500)), 1);
    EXPECT_FALSE(lockout.isLockedOut(peer, locked + seconds(60)));
    EXPECT_EQ(lockout.retryAfterSeconds(peer, locked + seconds(60)), 0);

    // Each later lock doubles, up to 15 minutes.
    auto t = locked + seconds(60);
    for (std::int64_t expected : {120, 240, 480, 900, 900}) {
        for (int i = 0; i < 5; ++i) lockout.recordFailure(peer, t);
        EXPECT_EQ(lockout.retryAfterSeconds(peer, t), expected + 1);
        t += seconds(expected);
    }
    lockout.clear(peer);
    for (int i = 0; i < 5; ++i) lockout.recordFailure(peer, t);
    EXPECT_EQ(lockout.retryAfterSeconds(peer, t), 61) << "success forgets the growth";

    for (int i = 0; i < 20; ++i) lockout.recordFailure("127.0.0.1", t);
    EXPECT_FALSE(lockout.isLockedOut("127.0.0.1", t));
}

TEST(Lockout, FullTableRecordsOnlyKnownAddresses) {
    AuthLockout lockout;
    const auto now = AuthLockout::Clock::now();
    for (int i = 0; i <= 4096; ++i) lockout.recordFailure("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), now);
    ASSERT_EQ(lockout.size(), 4097u);
    for (int i = 0; i < 5; ++i) lockout.recordFailure("192.0.2.1", now);
    EXPECT_FALSE(lockout.isLockedOut("192.0.2.1", now));
    for (int i = 0; i < 4; ++i) lockout.recordFailure("10.0.0.0", now);
    EXPECT_TRUE(lockout.isLockedOut("10.0.0.0", now));
    // Once the windows are over, the old entries make room.
    lockout.recordFailure("192.0.2.1", now + std::chrono::seconds(61));
    EXPECT_LT(lockout.size(), 10u);
}

TEST(Redaction, MasksSecretValuesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wss://h/x?TOKEN=abc&room=r1", "wss://h/x?TOKEN=***&room=r1"},
        {"https://h/?room=1&api_key=k#frag", "https://h/?room=1&api_key=***#frag"},
        {"token=abc rest of line", "token=*** rest of line"},
        {"connect wss://h/?sig=x failed", "connect wss://h/?sig=*** failed"},
        {"a token=abc", "a token=abc"},
        {"x?tokens=abc", "x?tokens=abc"},
        {"u?secret='v'", "u?secret=***'v'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redactSensitiveQuery(in), out) << in;
}

}  // namespace
