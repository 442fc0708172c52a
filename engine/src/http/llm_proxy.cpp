// The proxy to the language-model server: one forwarding thread per request feeds a pipe that
// the HTTP worker drains chunk by chunk, so a long generation reaches the caller as it is made.

#include "http/http_api.h"
#include "http/llm_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace http_api {

struct ProxyPipe {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::string> chunks;
    bool done = false;
    bool headersReady = false;
    int status = 0;
    std::string contentType = "application/json";
    std::atomic<bool> cancelled{false};
    std::thread worker;

    // The upstream client while a request runs, so that a cancel can cut a silent connection.
    std::mutex clientMutex;
    httplib::Client* client = nullptr;

    void cancel() {
        cancelled = true;
        {
            std::lock_guard<std::mutex> lock(clientMutex);
            if (client != nullptr) client->stop();
        }
        condition.notify_all();
    }

    ~ProxyPipe() {
        cancel();
        if (worker.joinable()) worker.join();
    }
};

namespace {

struct ForwardingJob {
    ProxyPipe* pipe;
    std::string apiKey;
    std::uint16_t port;
    std::string path;
    std::string method;
    std::string body;
    std::string contentType;
};

// Pipes in flight, so that a stop can cancel them all.
std::mutex gPipesMutex;
std::list<std::weak_ptr<ProxyPipe>> gPipes;

void finish(ProxyPipe& pipe) {
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.done = true;
        pipe.headersReady = true;
    }
    pipe.condition.notify_all();
}

}  // namespace

void proxyRequest(std::unique_ptr<ForwardingJob> job) {
    ProxyPipe& pipe = *job->pipe;
    httplib::Client client("127.0.0.1", job->port);
    client.set_read_timeout(600, 0);
    {
        std::lock_guard<std::mutex> lock(pipe.clientMutex);
        pipe.client = &client;
    }
    httplib::Request request;
    request.method = job->method;
    request.path = job->path;
    request.headers.emplace("Authorization", "Bearer " + job->apiKey);
    if (!job->body.empty()) {
        request.body = job->body;
        request.headers.emplace("Content-Type", job->contentType.empty() ? "application/json" : job->contentType);
    }
    request.response_handler = [&pipe](const httplib::Response& upstream) {
        {
            std::lock_guard<std::mutex> lock(pipe.mutex);
            pipe.status = upstream.status;
            const std::string type = upstream.get_header_value("Content-Type");
            if (!type.empty()) pipe.contentType = type;
            pipe.headersReady = true;
        }
        pipe.condition.notify_all();
        return !pipe.cancelled.load();
    };
    request.content_receiver = [&pipe](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        {
            std::lock_guard<std::mutex> lock(pipe.mutex);
            pipe.chunks.emplace_back(data, length);
        }
        pipe.condition.notify_all();
        return !pipe.cancelled.load();
    };
    if (!pipe.cancelled) {
        httplib::Response response;
        httplib::Error error = httplib::Error::Success;
        client.send(request, response, error);
    }
    {
        std::lock_guard<std::mutex> lock(pipe.clientMutex);
        pipe.client = nullptr;
    }
    finish(pipe);
}

void cancelProxiedRequests() {
    std::lock_guard<std::mutex> lock(gPipesMutex);
    for (auto& weak : gPipes) {
        if (auto pipe = weak.lock()) pipe->cancel();
    }
}

void handleLlmProxy(const httplib::Request& request, httplib::Response& response) {
    auto job = std::make_unique<ForwardingJob>();
    {
        std::lock_guard<std::mutex> lock(LlmServer::mutex());
        const auto& s = LlmServer::state();
        if (s.activeModel.empty() || s.port == 0) {
            response.status = 503;
            response.set_content(R"({"ok":false,"error":"LLM server is not running"})", "application/json");
            return;
        }
        job->apiKey = s.apiKey;
        job->port = s.port;
    }
    std::string path = "/" + std::string(request.matches[1]);
    if (const auto q = request.target.find('?'); q != std::string::npos) path += request.target.substr(q);
    job->path = std::move(path);
    job->method = request.method;
    job->body = request.body;
    job->contentType = request.get_header_value("Content-Type");

    auto pipe = std::make_shared<ProxyPipe>();
    job->pipe = pipe.get();
    {
        std::lock_guard<std::mutex> lock(gPipesMutex);
        gPipes.remove_if([](const auto& w) { return w.expired(); });
        gPipes.push_back(pipe);
    }
    if (LlmServer::stopping()) pipe->cancelled = true;
    pipe->worker = std::thread(proxyRequest, std::move(job));

    int status = 0;
    std::string contentType;
    {
        std::unique_lock<std::mutex> lock(pipe->mutex);
        pipe->condition.wait(lock, [&] { return pipe->headersReady || pipe->done; });
        status = pipe->status;
        contentType = pipe->contentType;
    }
    if (status == 0) {
        response.status = 502;
        response.set_content(R"({"ok":false,"error":"LLM server unreachable"})", "application/json");
        return;
    }
    response.status = status;
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(contentType, [pipe](std::size_t, httplib::DataSink& sink) {
        std::unique_lock<std::mutex> lock(pipe->mutex);
        pipe->condition.wait(lock, [&] { return !pipe->chunks.empty() || pipe->done || pipe->cancelled; });
        while (!pipe->chunks.empty()) {
            std::string piece = std::move(pipe->chunks.front());
            pipe->chunks.pop_front();
            lock.unlock();
            if (!sink.write(piece.data(), piece.size())) {
                pipe->cancel();
                return false;
            }
            lock.lock();
        }
        if (pipe->cancelled && !pipe->done) return false;
        if (pipe->done) sink.done();
        return true;
    });
}

}  // namespace http_api
