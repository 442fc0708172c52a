// The request gate, the port fallback, the pairing codes and the network report of the engine
// program's HTTP API.

#include "http/tests/http_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using qmtest::HttpEngine;
using qmtest::kTestToken;
using qmtest::tokenHeader;
using nlohmann::json;

TEST(HttpGate, AnswersEveryRequestAsTheRulesSay) {
    HttpEngine engine;
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    auto client = engine.client();

    struct Case {
        const char* method;
        std::string path;
        httplib::Headers headers;
        int status;
        std::string body;  // exact, when not empty
    };
    const std::string bearer = "Bearer " + kTestToken;
    const std::vector<Case> cases = {
        {"OPTIONS", "/anything", {}, 204, ""},
        {"GET", "/api/llm/status", {}, 401, R"({"error":"missing token","ok":false})"},
        {"GET", "/api/llm/status", {{"X-Daw-Token", "wrong"}}, 401, R"({"error":"invalid token","ok":false})"},
        {"GET", "/api/llm/status?token=" + kTestToken, {}, 200, ""},
        {"GET", "/api/llm/status", {{"Authorization", bearer}}, 200, ""},
        {"GET", "/api/llm/status", {{"X-Daw-Token", kTestToken}, {"Origin", "http://evil.example"}}, 403,
         R"({"error":"origin not allowed","ok":false})"},
        {"GET", "/api/llm/status", {{"X-Daw-Token", kTestToken}, {"Host", "rebound.example:80"}}, 403,
         R"({"error":"host not allowed","ok":false})"},
        {"GET", "/api/llm/status", {{"X-Daw-Token", kTestToken}, {"Host", "localhost:1"}}, 200, ""},
        {"GET", "/api/unknown", {}, 401, R"({"error":"missing token","ok":false})"},
        {"GET", "/api/unknown", tokenHeader(), 404, ""},
        {"GET", "/api/pair", {}, 401, ""},
        {"GET", "/api/pair", tokenHeader(), 404, ""},
        {"POST", "/api/pair/", {}, 401, ""},
        {"POST", "/api/pair/new", {}, 401, ""},
        {"GET", "/api/llm/healthz", tokenHeader(), 404, ""},
        {"GET", "/api/llm/v2", tokenHeader(), 404, ""},
        {"GET", "/api/llm/health", tokenHeader(), 503, R"({"ok":false,"error":"LLM server is not running"})"},
        {"POST", "/api/llm/v1/chat/completions", tokenHeader(), 503, ""},
        {"GET", "/api/stt/status", tokenHeader(), 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        if (request.method == "POST") request.body = "{}";
        httplib::Response response;
        httplib::Error error = httplib::Error::Success;
        ASSERT_TRUE(client.send(request, response, error)) << httplib::to_string(error);
        EXPECT_EQ(response.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body);
            EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
        }
        if (c.status == 204) {
            EXPECT_EQ(response.body, "");
        }
        EXPECT_FALSE(response.has_header("Access-Control-Allow-Origin"));
    }
    // Loopback peers are refused but never locked out.
    EXPECT_EQ(client.Get("/api/llm/status", tokenHeader())->status, 200);
    EXPECT_EQ(engine.process.log().find(kTestToken), std::string::npos) << "the token is never logged";
}

TEST(HttpGate, LockoutFromTheNetworkIsSharedWithTheChannels) {
    const std::string lan = qmtest::nonLoopbackAddress();
    if (lan.empty()) GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
    HttpEngine engine({"--bind", lan});
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    EXPECT_TRUE(engine.process.waitForLog("the access token crosses the network unencrypted"));
    const int port = engine.boundPort();
    auto get = [&](const std::string& headers) {
        return qmtest::rawExchange(lan, static_cast<std::uint16_t>(port),
                                   "GET /api/llm/status HTTP/1.1\r\nHost: " + lan + "\r\n" + headers +
                                       "Connection: close\r\n\r\n",
                                   lan);
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get("").substr(0, 12), "HTTP/1.1 401") << i;
    const std::string locked = get("X-Daw-Token: " + kTestToken + "\r\n");
    EXPECT_EQ(locked.substr(0, 12), "HTTP/1.1 429");
    EXPECT_NE(locked.find("Retry-After: 60\r\n"), std::string::npos) << locked;
    EXPECT_NE(locked.find(R"({"error":"too many failed attempts; try again later","ok":false})"), std::string::npos);
    const std::string options = qmtest::rawExchange(
        lan, static_cast<std::uint16_t>(port), "OPTIONS /x HTTP/1.1\r\nHost: " + lan + "\r\nConnection: close\r\n\r\n", lan);
    EXPECT_EQ(options.substr(0, 12), "HTTP/1.1 204");

    // The channel servers refuse the same address even with the right token.
    const std::string upgrade = qmtest::rawExchange(
        lan, engine.control,
        "GET /?token=" + kTestToken + " HTTP/1.1\r\nHost: " + lan +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n",
        lan);
    EXPECT_EQ(upgrade.substr(0, 12), "HTTP/1.1 429");
}

// Twenty peers that start a request and then send one header line a second: the read time-out
// of each line never ends them, the header deadline does, and the server answers others meanwhile.
TEST(HttpGate, TricklingPeersAreCutAtTheHeaderDeadlineAndNeverHoldTheServer) {
    HttpEngine engine;
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    const auto port = static_cast<std::uint16_t>(engine.boundPort());
    std::vector<int> trickling;
    for (int i = 0; i < 20; ++i) {
        const int fd = qmtest::rawConnect("127.0.0.1", port, i < 8 ? "127.0.0.2" : i < 16 ? "127.0.0.3" : "127.0.0.4");
        ASSERT_GE(fd, 0);
        ::send(fd, "GET /api/network HTTP/1.1\r\n", 27, MSG_NOSIGNAL);
        trickling.push_back(fd);
    }
    const int ninth = qmtest::rawConnect("127.0.0.1", port, "127.0.0.2");
    EXPECT_TRUE(qmtest::closedByPeer(ninth)) << "a peer's ninth connection is closed at once";
    ::close(ninth);

    std::atomic<int> rounds{0};
    std::atomic<bool> allCut{false};
    std::thread trickler([&] {
        std::vector<bool> open(trickling.size(), true);
        for (; rounds < 40 && !allCut; ++rounds) {
            std::size_t stillOpen = 0;
            for (std::size_t i = 0; i < trickling.size(); ++i) {
                if (open[i] && qmtest::closedByPeer(trickling[i], 0)) open[i] = false;
                if (!open[i]) continue;
                ++stillOpen;
                const std::string line = "X-Line: " + std::to_string(rounds.load()) + "\r\n";
                ::send(trickling[i], line.data(), line.size(), MSG_NOSIGNAL);
            }
            allCut = stillOpen == 0;
            if (!allCut) std::this_thread::sleep_for(std::chrono::seconds(1));  // the attack's own pace
        }
    });
    auto client = engine.client();
    const auto answer = client.Get("/api/network", tokenHeader());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    trickler.join();
    EXPECT_TRUE(allCut) << "cut within " << rounds << " lines";
    for (int fd : trickling) ::close(fd);
}

TEST(HttpPorts, FallsBackPastTakenPortsAndNeverSharesOne) {
    const std::uint16_t wanted = qmtest::freePort();
    qmtest::PortHolder holder(wanted);
    HttpEngine engine({}, {}, wanted);
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    const int bound = engine.boundPort();
    EXPECT_GT(bound, wanted);
    EXPECT_LE(bound, wanted + 50);
    EXPECT_TRUE(engine.process.waitForLog("[http] port " + std::to_string(wanted) + " is unavailable; trying " +
                                          std::to_string(wanted + 1)));
    EXPECT_TRUE(engine.process.waitForLog("[http] API listening on http://127.0.0.1:" + std::to_string(bound)));
    auto client = engine.client();
    EXPECT_EQ(json::parse(client.Get("/api/network", tokenHeader())->body)["webPort"], bound);

    // Nobody can bind the same port beside the engine, not even with both reuse options.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(bound));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(HttpPorts, PortZeroIsNeverUsable) {
    HttpEngine engine({"--http-port", "0"});
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    EXPECT_EQ(engine.boundPort(), 0);
    EXPECT_TRUE(engine.process.waitForLog("[http] could not bind 127.0.0.1:0"));
    EXPECT_EQ(engine.process.log().find("is unavailable"), std::string::npos);
    EXPECT_TRUE(qmtest::portListening(engine.control)) << "the engine runs on without its HTTP API";
}

TEST(Pairing, CodesAreIssuedRedeemedOnceAndEvicted) {
    HttpEngine engine;
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    auto client = engine.client();
    auto issue = [&] {
        const auto r = client.Post("/api/pair/new", tokenHeader(), "", "application/json");
        EXPECT_EQ(r->status, 200);
        const json answer = json::parse(r->body);
        EXPECT_EQ(answer["expiresInSeconds"], 120);
        EXPECT_EQ(answer["ok"], true);
        const std::string code = answer["code"];
        EXPECT_EQ(code.size(), 8u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
        return code;
    };
    auto redeem = [&](const std::string& body, httplib::Headers headers = {}) {
        return client.Post("/api/pair", headers, body, "application/json");
    };

    const std::string code = issue();
    auto accepted = redeem(json{{"code", code}}.dump(), {{"Origin", "http://localhost:3000"}});
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(accepted->body, json({{"ok", true}, {"token", kTestToken}}).dump());
    auto again = redeem(json{{"code", code}}.dump());
    EXPECT_EQ(again->status, 401);
    EXPECT_EQ(again->body, R"({"error":"invalid or expired pairing code","ok":false})");

    // A fifth code pushes the first out; the other four work once each.
    std::vector<std::string> codes;
    for (int i = 0; i < 5; ++i) codes.push_back(issue());
    EXPECT_EQ(redeem(json{{"code", codes[0]}}.dump())->status, 401);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(redeem(json{{"code", codes[i]}}.dump())->status, 200) << i;

    // A web page of another origin may not try codes.
    const std::string kept = issue();
    EXPECT_EQ(redeem(json{{"code", kept}}.dump(), {{"Origin", "http://evil.example"}})->status, 403);
    EXPECT_EQ(redeem(json{{"code", kept}}.dump())->status, 200);
}

TEST(Pairing, MalformedRedemptionsAreRefusedAndAFailureRunVoidsEveryCode) {
    HttpEngine engine;
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    auto client = engine.client();
    const std::string code = json::parse(client.Post("/api/pair/new", tokenHeader(), "", "application/json")->body)["code"];

    const std::vector<std::string> bodies = {"not json", "", R"({"code":12345678})", "[\"" + code + "\"]",
                                             json{{"code", " " + code}}.dump()};
    for (const auto& body : bodies) {
        const auto r = client.Post("/api/pair", body, "application/json");
        EXPECT_EQ(r->status, 401) << body;
        EXPECT_EQ(r->body, R"({"error":"invalid or expired pairing code","ok":false})");
    }
    // Five failures from anywhere, this machine included, void the outstanding code.
    EXPECT_EQ(client.Post("/api/pair", json{{"code", code}}.dump(), "application/json")->status, 401);

    const auto big = client.Post("/api/pair", std::string(5000, ' ') + json{{"code", "1"}}.dump(), "application/json");
    EXPECT_EQ(big->status, 413);
}

TEST(NetworkReport, ListsThisMachinesAddressesWithTheEnginePorts) {
    HttpEngine engine({"--llm-port", "51234"});
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    auto client = engine.client();
    const auto r = client.Get("/api/network", tokenHeader());
    ASSERT_EQ(r->status, 200);
    const json report = json::parse(r->body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"adapters", "dawPort", "llmPort", "preferredAddress", "telemetryPort",
                                              "webPort", "webUrl"}));
    EXPECT_EQ(report["dawPort"], engine.control);
    EXPECT_EQ(report["telemetryPort"], engine.telemetry);
    EXPECT_EQ(report["llmPort"], 51234);
    EXPECT_EQ(report["webPort"], engine.boundPort());
    EXPECT_EQ(report["preferredAddress"], "127.0.0.1");
    EXPECT_EQ(report["webUrl"], "ws://127.0.0.1:" + std::to_string(engine.control) + "/");

    std::set<std::string> listed;
    bool seenUnrecommended = false;
    for (const auto& adapter : report["adapters"]) {
        EXPECT_EQ(adapter.size(), 6u);
        const std::string address = adapter["address"];
        EXPECT_NE(address.rfind("127.", 0), 0u) << "no loopback entries";
        EXPECT_TRUE(adapter["isVirtual"].is_boolean() && adapter["isPhysicalLan"].is_boolean());
        if (adapter["isVirtual"] == true) {
            EXPECT_EQ(adapter["isPhysicalLan"], false);
        }
        if (adapter["isRecommended"] == false) {
            seenUnrecommended = true;
        } else {
            EXPECT_FALSE(seenUnrecommended) << "recommended entries come first";
        }
        listed.insert(address);
    }
    const std::string lan = qmtest::nonLoopbackAddress();
    if (!lan.empty()) {
        EXPECT_TRUE(listed.count(lan)) << r->body;
    }
}

}  // namespace
