// The null playback device: a timer thread that asks for 480 frames every 10 ms, keeping
// the playout clock moving where no sound device exists.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "engine/local_output_device.h"

namespace qm::media {
namespace {

class NullOutput final : public OutputBackend {
public:
  explicit NullOutput(const char* capturePath) : capturePath_(capturePath != nullptr ? capturePath : "") {}
  ~NullOutput() override { stop(); }

  bool start(Render render, void* user) override {
    if (!capturePath_.empty()) {
      capture_ = std::fopen(capturePath_.c_str(), "ab");
      if (capture_ == nullptr) return false;
    }
    stopRequested_ = false;
    thread_ = std::thread([this, render, user] { run(render, user); });
    return true;
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (capture_ != nullptr) {
      std::fclose(capture_);
      capture_ = nullptr;
    }
  }

private:
  static constexpr uint32_t kPeriodFrames = 480;

  void run(Render render, void* user) {
    int16_t buffer[kPeriodFrames * 2];
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
      lock.unlock();
      render(user, buffer, kPeriodFrames);
      if (capture_ != nullptr) {
        std::fwrite(buffer, sizeof buffer, 1, capture_);
        std::fflush(capture_);
      }
      next += std::chrono::milliseconds(10);
      lock.lock();
      wake_.wait_until(lock, next, [this] { return stopRequested_; });
    }
  }

  std::string capturePath_;
  std::FILE* capture_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<OutputBackend> makeNullOutput(const char* capturePath) {
  return std::make_unique<NullOutput>(capturePath);
}

}  // namespace qm::media
