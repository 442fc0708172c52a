// The language-model server managed by the engine program, with the fake llama-server of this
// folder standing in for the real one.

#include "http/llm_server.h"
#include "http/tests/http_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace {

using qmtest::HttpEngine;
using qmtest::tokenHeader;
using nlohmann::json;
namespace fs = std::filesystem;

// A folder with the fake server (as llama-server) and a models folder.
struct LlmFixture {
    qmtest::TempDir dir;
    fs::path server = dir / "bin" / "llama-server";
    fs::path models = dir / "models";

    LlmFixture() {
        fs::create_directories(server.parent_path());
        fs::copy_file(QM_FAKE_LLAMA_SERVER, server);
        fs::create_directories(models);
        qmtest::writeFile(models / "tiny.gguf", "weights");
    }

    std::vector<std::string> args(bool pinned = true) const {
        std::vector<std::string> a = {"--direct-distribution", "--llama-server", server.string(), "--llm-models-dir",
                                      models.string(), "--llm-port", std::to_string(qmtest::freePort())};
        if (pinned) {
            std::string digest = sha256FileHex(server);
            for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            a.insert(a.end(), {"--llama-server-sha256", "0000," + digest});
        }
        return a;
    }

    std::vector<std::string> record() const {
        std::vector<std::string> lines;
        std::ifstream in(server.parent_path() / "record.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

json post(httplib::Client& client, const std::string& path, const json& body, int expectedStatus) {
    const auto r = client.Post(path, tokenHeader(), body.is_null() ? "" : body.dump(), "application/json");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, expectedStatus) << r->body;
    return json::parse(r->body);
}

TEST(LlmServer, StartsWaitsProxiesAndStopsTheChild) {
    LlmFixture fixture;
    HttpEngine engine(fixture.args(), {"DAW_SECRET_THING=do-not-pass", "Llama_Api_Key=old"});
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    auto client = engine.client();

    const json started = post(client, "/api/llm/start", {{"backend", "CPU"}, {"readyTimeoutMs", 20000}}, 200);
    EXPECT_EQ(started["ok"], true);
    EXPECT_EQ(started["ready"], true);
    EXPECT_EQ(started["model"], "tiny.gguf");
    EXPECT_EQ(started["backend"], "degraded_cpu");
    const std::string key = started["apiKey"];
    EXPECT_EQ(key.size(), 48u);
    const int port = started["port"];

    // What the child was given: the pinned command line, a minimal environment with its key.
    std::vector<std::string> args, env;
    pid_t child = 0;
    for (const auto& line : fixture.record()) {
        if (line.rfind("arg ", 0) == 0) args.push_back(line.substr(4));
        if (line.rfind("env ", 0) == 0) env.push_back(line.substr(4));
        if (line.rfind("pid ", 0) == 0) child = std::stoi(line.substr(4));
    }
    EXPECT_EQ(args, LlmServer::commandLine((fixture.models / "tiny.gguf").string(), "degraded_cpu",
                                           static_cast<std::uint16_t>(port)));
    EXPECT_NE(std::find(env.begin(), env.end(), "LLAMA_API_KEY=" + key), env.end());
    for (const auto& e : env) {
        EXPECT_EQ(e.rfind("DAW_", 0), std::string::npos) << e;
        EXPECT_NE(e, "Llama_Api_Key=old");
    }
    ASSERT_GT(child, 0);

    const json status = json::parse(client.Get("/api/llm/status", tokenHeader())->body);
    EXPECT_EQ(status["online"], true);
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["apiKey"], key);
    EXPECT_EQ(status["port"], port);
    EXPECT_EQ(json::parse(client.Get("/api/network", tokenHeader())->body)["llmPort"], port);

    // The proxy adds the key (the caller's own Authorization is not passed on) and streams.
    httplib::Headers headers = {{"Authorization", "Bearer " + qmtest::kTestToken}};
    const auto proxied =
        client.Post("/api/llm/v1/chat/completions?stream=1", headers, R"({"messages":[]})", "application/x-test");
    ASSERT_TRUE(proxied);
    EXPECT_EQ(proxied->status, 200);
    EXPECT_EQ(proxied->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(proxied->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(proxied->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(proxied->body, "data: {\"query\":\"1\",\"type\":\"application/x-test\",\"bytes\":15}\n\n"
                             "data: {\"token\":1}\n\ndata: {\"token\":2}\n\ndata: {\"token\":3}\n\ndata: [DONE]\n\n");
    EXPECT_EQ(client.Get("/api/llm/health", tokenHeader())->status, 200);
    const auto models = client.Get("/api/llm/v1/models", tokenHeader());
    EXPECT_EQ(models->status, 200);
    EXPECT_EQ(models->get_header_value("Content-Type"), "application/json");

    EXPECT_EQ(post(client, "/api/llm/stop", nullptr, 200), json({{"ok", true}}));
    EXPECT_NE(::kill(child, 0), 0) << "the child is gone";
    const json after = json::parse(client.Get("/api/llm/status", tokenHeader())->body);
    EXPECT_EQ(after["online"], false);
    EXPECT_FALSE(after.contains("apiKey"));
    EXPECT_EQ(client.Get("/api/llm/health", tokenHeader())->status, 503);
}

// A server that is a "#!" wrapper runs from its own path (its files beside it are found), under
// the same digest check; a wrapper that cannot start says why.
TEST(LlmServer, AWrapperScriptStartsAndFailedStartsNameTheCause) {
    struct Case {
        std::string script;
        fs::perms perms;
        int status;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"#!/bin/sh\nexec \"$(dirname \"$0\")/real-server\" \"$@\"\n", fs::perms::owner_all, 200, ""},
        {"#!/no/such/shell\nexit 1\n", fs::perms::owner_all, 500, "interpreter not found"},
        {"#!/bin/sh\nexit 1\n", fs::perms::owner_read | fs::perms::owner_write, 500, "not executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        LlmFixture fixture;
        fs::rename(fixture.server, fixture.server.parent_path() / "real-server");
        qmtest::writeFile(fixture.server, c.script);
        fs::permissions(fixture.server, c.perms);
        HttpEngine engine(fixture.args());
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        auto client = engine.client();
        const json answer = post(client, "/api/llm/start", {{"backend", "CPU"}, {"readyTimeoutMs", 20000}}, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer["ready"], true);
            EXPECT_EQ(client.Get("/api/llm/health", tokenHeader())->status, 200);
            EXPECT_EQ(post(client, "/api/llm/stop", nullptr, 200), json({{"ok", true}}));
        } else {
            EXPECT_EQ(answer["error"], "Could not start llama-server at " + fixture.server.string() + ": " + c.cause);
        }
    }
}

TEST(LlmServer, RefusalsSayWhatIsMissing) {
    LlmFixture fixture;
    qmtest::writeFile(fixture.models / "big.gguf", "");
    fs::resize_file(fixture.models / "big.gguf", 2ull << 30);  // sparse: 2 GiB of model

    {
        HttpEngine engine(fixture.args(), {"DAW_TEST_AVAILABLE_MEMORY_BYTES=1073741824"});
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        auto client = engine.client();
        struct Case {
            json body;
            int status;
            std::string error;
        };
        const std::vector<Case> cases = {
            {{{"model", "big.gguf"}},
             507,
             "The model big.gguf needs about 3.5 GB of memory, but only 666 MB (65% of the 1.0 GB available on the "
             "engine's computer) may be used. Close other apps or choose a smaller model."},
            {{{"model", "../x.gguf"}}, 400, "Invalid model name"},
            {{{"model", "model.GGUF"}}, 400, "Invalid model name"},
            {{{"model", "absent.gguf"}}, 500, "Model file not found: absent.gguf"},
        };
        for (const auto& c : cases) {
            const json answer = post(client, "/api/llm/start", c.body, c.status);
            EXPECT_EQ(answer, json({{"error", c.error}, {"ok", false}}));
        }
        const json models = json::parse(client.Get("/api/llm/models", tokenHeader())->body);
        EXPECT_EQ(models["defaultModel"], "big.gguf");
        EXPECT_EQ(models["models"].size(), 2u);
    }
    {
        HttpEngine engine(fixture.args(false));
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        auto client = engine.client();
        const json answer = post(client, "/api/llm/start", {{"model", "tiny.gguf"}}, 403);
        EXPECT_EQ(answer["error"], "llama-server at " + fixture.server.string() +
                                       " is not a pinned build (SHA-256 not on the allow-list); refusing to run it");
    }
    {
        auto args = fixture.args();
        args[2] = (fixture.dir / "nowhere" / "llama-server").string();
        HttpEngine engine(args);
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        auto client = engine.client();
        const json answer = post(client, "/api/llm/start", {{"model", "tiny.gguf"}, {"backend", "cpu"}}, 500);
        EXPECT_EQ(answer["error"].get<std::string>().rfind("llama-server not found for backend 'cpu': ", 0), 0u)
            << answer;
    }
    {
        HttpEngine engine;
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        auto client = engine.client();
        const json answer = post(client, "/api/llm/start", nullptr, 403);
        EXPECT_EQ(answer["error"],
                  "This build does not run an external llama-server; the app uses its built-in model path");
        EXPECT_EQ(json::parse(client.Get("/api/llm/hardware", tokenHeader())->body)["externalServerAllowed"], false);
    }
}

// SIGTERM to the engine; true when it has exited within the time.
bool stopsWithin(qmtest::EngineProcess& process, std::chrono::seconds limit) {
    const auto begin = std::chrono::steady_clock::now();
    ::kill(process.pid(), SIGTERM);
    while (std::chrono::steady_clock::now() - begin < limit) {
        if (::waitpid(process.pid(), nullptr, WNOHANG) == process.pid()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(LlmServer, StoppingCutsAProxiedRequestToASilentServer) {
    LlmFixture fixture;
    HttpEngine engine(fixture.args());
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    auto client = engine.client();
    ASSERT_EQ(post(client, "/api/llm/start", {{"model", "tiny.gguf"}}, 200)["ready"], true);

    std::atomic<bool> answered{false};
    std::thread waiting([&] {
        auto c = engine.client();
        c.Get("/api/llm/v1/silent", tokenHeader());
        answered = true;
    });
    // The request is in flight once the silent server has it.
    auto received = [&] {
        const auto lines = fixture.record();
        return std::find(lines.begin(), lines.end(), "silent request") != lines.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!received() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(received());
    EXPECT_FALSE(answered.load());
    EXPECT_TRUE(stopsWithin(engine.process, std::chrono::seconds(60)));  // the silent server holds it for 120 s
    waiting.join();
}

TEST(LlmServer, StoppingTheEngineNeverWaitsForTheChild) {
    LlmFixture fixture;
    qmtest::writeFile(fixture.models / "tiny.gguf", "never-ready");
    HttpEngine engine(fixture.args());
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();

    std::thread waiting([&] {
        auto client = engine.client();
        client.Post("/api/llm/start", tokenHeader(), R"({"readyTimeoutMs":300000})", "application/json");
    });
    for (int i = 0; i < 6000 && fixture.record().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t child = 0;
    for (const auto& line : fixture.record()) {
        if (line.rfind("pid ", 0) == 0) child = std::stoi(line.substr(4));
    }
    ASSERT_GT(child, 0);

    const auto begin = std::chrono::steady_clock::now();
    ::kill(engine.process.pid(), SIGTERM);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(engine.process.pid(), &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Well before the 300 s readiness wait, however loaded the machine.
    EXPECT_EQ(done, engine.process.pid()) << "the engine stops while a start waits for readiness";
    EXPECT_NE(::kill(child, 0), 0) << "and the child goes with it";
    waiting.join();
}

}  // namespace
