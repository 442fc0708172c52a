#pragma once
// An engine program with its HTTP API on a free loopback port, and a client for it.

#include "net/tests/engine_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qmtest {

struct HttpEngine {
    std::uint16_t control = freePort(), telemetry = freePort(), http = freePort();
    EngineProcess process;

    explicit HttpEngine(std::vector<std::string> extra = {}, std::vector<std::string> env = {},
                        std::uint16_t httpPort = 0)
        : process(args(std::move(extra), httpPort), std::move(env)) {}

    std::vector<std::string> args(std::vector<std::string> extra, std::uint16_t httpPort) {
        if (httpPort != 0) http = httpPort;
        std::vector<std::string> a = {"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry),
                                      "--http-port", std::to_string(http)};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    int boundPort() const { return nlohmann::json::parse(process.ready()).at("httpPort").get<int>(); }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", boundPort());
        c.set_read_timeout(20, 0);
        return c;
    }
};

inline httplib::Headers tokenHeader() { return {{"X-Daw-Token", kTestToken}}; }

}  // namespace qmtest
