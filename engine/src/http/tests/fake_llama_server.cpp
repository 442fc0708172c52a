// A stand-in for llama-server in tests: it takes the real program's command line, writes what it
// was started with (arguments, environment) to record.txt in its working folder, answers
// /health once "loaded", requires the bearer key of LLAMA_API_KEY on /v1, and streams a chat
// answer. The model file's text picks the behaviour: "never-ready" keeps /health at 503.

#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    std::string model, host = "127.0.0.1";
    int port = 0;
    {
        std::ofstream record("record.txt");
        record << "pid " << ::getpid() << "\n";
        for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
        for (char** e = environ; *e != nullptr; ++e) record << "env " << *e << "\n";
    }
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-m") model = argv[i + 1];
        else if (a == "--port") port = std::atoi(argv[i + 1]);
        else if (a == "--host") host = argv[i + 1];
    }
    std::stringstream modelText;
    modelText << std::ifstream(model).rdbuf();
    const bool neverReady = modelText.str().find("never-ready") != std::string::npos;
    const char* keyEnv = std::getenv("LLAMA_API_KEY");
    const std::string key = keyEnv ? keyEnv : "";

    httplib::Server server;
    server.Get("/health", [neverReady](const httplib::Request&, httplib::Response& res) {
        res.status = neverReady ? 503 : 200;
        res.set_content(neverReady ? R"({"status":"loading model"})" : R"({"status":"ok"})", "application/json");
    });
    auto authorised = [key](const httplib::Request& req, httplib::Response& res) {
        if (!key.empty() && req.get_header_value("Authorization") == "Bearer " + key) return true;
        res.status = 401;
        res.set_content(R"({"error":"invalid api key"})", "application/json");
        return false;
    };
    server.Post("/v1/chat/completions", [authorised](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        const std::string first = "data: {\"query\":\"" + req.get_param_value("stream") + "\",\"type\":\"" +
                                  req.get_header_value("Content-Type") + "\",\"bytes\":" +
                                  std::to_string(req.body.size()) + "}\n\n";
        res.set_chunked_content_provider("text/event-stream", [first, n = 0](std::size_t, httplib::DataSink& sink) mutable {
            if (n == 0) sink.write(first.data(), first.size());
            else if (n <= 3) {
                const std::string piece = "data: {\"token\":" + std::to_string(n) + "}\n\n";
                sink.write(piece.data(), piece.size());
            } else {
                sink.write("data: [DONE]\n\n", 14);
                sink.done();
            }
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        });
    });
    server.Get("/v1/models", [authorised](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        res.set_content(R"({"data":[]})", "");
    });

    // An upstream that accepts a request and never answers.
    server.Get("/v1/silent", [](const httplib::Request&, httplib::Response&) {
        std::ofstream("record.txt", std::ios::app) << "silent request\n";  // the test waits for this line
        std::this_thread::sleep_for(std::chrono::seconds(120));
    });

    // Loading the model takes a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.listen(host, port);
    return 0;
}
