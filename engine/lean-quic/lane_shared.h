// The state one lane shares between the host's threads and its worker thread: the event
// queue and the host's wake-up callback, the received-datagram ring, the stream senders, the
// datagram rate budgets, the close request and the counters behind the statistics.
#pragma once

#include "frames.h"
#include "records.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace lean_quic {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What the lane needs of its QUIC connection.
class LaneConnection {
 public:
  virtual ~LaneConnection() = default;
  // Largest datagram the connection can send now; none when the server accepts no datagrams.
  virtual std::optional<std::size_t> max_datagram() const = 0;
  // Hands a datagram over for sending; false when the connection refuses it.
  virtual bool send_datagram(SharedBytes datagram) = 0;
  virtual void close(std::uint32_t code, std::string_view reason) = 0;
  virtual std::uint64_t rtt_us() const = 0;
};

// One item of a stream's send queue: a whole frame, or the marker that finishes the stream.
struct StreamItem {
  SharedBytes frame;
  bool finish = false;
};

// A stream writer's bounded queue; senders never wait.
class StreamQueue {
 public:
  enum class Push { Ok, Full, Closed };
  explicit StreamQueue(std::size_t capacity = 512) : capacity_(capacity) {}

  Push try_push(StreamItem item);
  // Waits for the next item; empty once the queue is closed and drained.
  std::optional<StreamItem> pop();
  // The writer has ended: later pushes are refused.
  void close();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<StreamItem> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

// A wake-up for one waiter that keeps one permit when nobody waits.
class ShutdownSignal {
 public:
  void raise();
  bool try_take();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

struct LaneEvent {
  std::uint8_t kind = 0;  // EventKind
  std::uint8_t flag = 0;
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  SharedBytes payload;
};

struct CloseRequest {
  std::uint32_t code = 0;
  std::string reason;
  std::chrono::milliseconds linger{0};
};

struct RateBudget {
  std::uint64_t tokens = 0;  // millionths of a datagram
  std::uint64_t last_us = 0;
  std::uint32_t rate = 0;
  std::uint32_t burst = 0;

  void refill(std::uint64_t now_us);
};

enum class Stream { Main, Safety };

enum class SendResult { Sent, Invalid, NotEstablished, Closed, QueueFull, Throttled, TooLarge, Unsupported, SendFailed };
std::int32_t status_of(SendResult result);

enum class LaneState : std::uint8_t { Connecting = 0, Connected = 1, Established = 2, Closed = 3 };

using WakeupFn = void (*)(void* context);

class LaneShared {
 public:
  static constexpr std::size_t kRingSlots = 256;
  static constexpr std::uint64_t kTokensPerDatagram = 1'000'000;

  // `now_us` gives microseconds since the lane's creation; it is the rate budgets' clock.
  explicit LaneShared(const LaneConfig& config, std::function<std::uint64_t()> now_us = {});
  ~LaneShared();
  LaneShared(const LaneShared&) = delete;
  LaneShared& operator=(const LaneShared&) = delete;

  // Worker side.
  void set_worker_thread(std::thread::id id);
  void push_event(LaneEvent event);
  void notify_host();
  void report_failure(FailureKind kind, std::uint32_t code, std::string_view text);
  void report_connection_error(const ConnectionError& error);
  // Stores a received datagram (the oldest is overwritten when the ring is full) and wakes the host.
  void store_datagram(std::span<const std::uint8_t> datagram);
  void advance_state(LaneState next);  // never leaves Closed
  void set_welcome(std::uint32_t features);
  void set_connection(std::shared_ptr<LaneConnection> connection);
  void set_senders(std::shared_ptr<StreamQueue> main, std::shared_ptr<StreamQueue> safety);
  std::optional<CloseRequest> close_request() const;
  ShutdownSignal& shutdown() { return shutdown_; }

  // Host side.
  void set_wakeup(WakeupFn fn, void* context);
  SendResult send_frame(Stream stream, std::span<const std::uint8_t> frame);
  SendResult send_datagram(std::span<const std::uint8_t> datagram);

  enum class Take { Nothing, TooSmall, Taken };
  // The oldest event: fields filled (not struct_size); the payload is copied when it fits,
  // otherwise payload_len tells the room needed and the event stays queued.
  Take poll_event(LeanQuicEvent& out, std::span<std::uint8_t> buffer);
  struct Received {
    Take result;
    std::size_t length;
  };
  Received recv_datagram(std::span<std::uint8_t> buffer);
  void request_close(std::uint32_t code, std::string_view reason, std::chrono::milliseconds linger);
  void lane_stats(LeanQuicStats& out) const;

  LaneState state() const { return static_cast<LaneState>(state_.load()); }
  const std::shared_ptr<std::atomic<bool>>& pin_failed() const { return pin_failed_; }
  std::optional<std::string> session_token() const;

  struct Counters {
    std::atomic<std::uint64_t> frames_received{0}, frames_sent{0}, datagrams_sent{0}, datagrams_throttled{0},
        datagram_send_errors{0}, datagrams_received{0}, datagrams_rejected{0}, datagrams_overwritten{0};
  };
  Counters& counters() { return counters_; }

 private:
  struct Wakeup {
    WakeupFn fn = nullptr;
    void* context = nullptr;
  };
  struct RingSlot {
    std::array<std::uint8_t, kMaxDatagram> data;
    std::size_t length = 0;
  };

  std::function<std::uint64_t()> now_us_;
  std::shared_ptr<std::atomic<bool>> pin_failed_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> welcome_value_{0};

  std::mutex event_mutex_;
  std::deque<LaneEvent> events_;
  std::mutex event_room_mutex_;
  std::condition_variable event_room_;

  std::mutex ring_mutex_;
  std::vector<RingSlot> ring_;
  std::size_t ring_head_ = 0;
  std::size_t ring_count_ = 0;

  std::mutex wakeup_mutex_;
  Wakeup wakeup_;
  std::shared_mutex wakeup_gate_;
  std::atomic<std::thread::id> worker_thread_{};

  mutable std::mutex connection_mutex_;
  std::shared_ptr<LaneConnection> connection_;
  mutable std::mutex token_mutex_;
  std::optional<std::string> session_token_;
  std::mutex main_mutex_, safety_mutex_;
  std::shared_ptr<StreamQueue> main_sender_, safety_sender_;
  mutable std::mutex close_mutex_;
  std::optional<CloseRequest> close_request_;
  ShutdownSignal shutdown_;
  std::mutex class_mutex_, total_mutex_;
  RateBudget class_budget_, total_budget_;

  Counters counters_;
  std::atomic<std::uint8_t> state_{0};
  std::atomic<bool> failure_reported_{false};
};

}  // namespace lean_quic
