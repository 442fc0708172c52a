#pragma once
// A cpp-httplib server on 127.0.0.1 with a free port, running on its own thread for one test.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qm_hls::test {

class LoopbackServer {
 public:
  LoopbackServer() {
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.target);
      userAgents_.push_back(request.get_header_value("User-Agent"));
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~LoopbackServer() { stop(); }

  void start() {
    port = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> userAgents() const {
    std::lock_guard lock(mutex_);
    return userAgents_;
  }

  httplib::Server server;
  int port = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> userAgents_;
  std::thread thread_;
};

}  // namespace qm_hls::test
