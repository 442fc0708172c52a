#include "lane_shared.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

namespace lean_quic {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

SharedBytes copy_bytes(std::span<const std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

SharedBytes text_bytes(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

}  // namespace

StreamQueue::Push StreamQueue::try_push(StreamItem item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::Closed;
    if (items_.size() >= capacity_) return Push::Full;
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
  return Push::Ok;
}

std::optional<StreamItem> StreamQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  StreamItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void StreamQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t StreamQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void ShutdownSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool ShutdownSignal::try_take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

void ShutdownSignal::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

void RateBudget::refill(std::uint64_t now_us) {
  const std::uint64_t elapsed = now_us > last_us ? now_us - last_us : 0;
  last_us = std::max(last_us, now_us);
  const std::uint64_t gained =
      rate != 0 && elapsed > std::numeric_limits<std::uint64_t>::max() / rate ? std::numeric_limits<std::uint64_t>::max()
                                                                               : rate * elapsed;
  tokens = std::min(std::uint64_t{burst} * LaneShared::kTokensPerDatagram, saturating_add(tokens, gained));
}

std::int32_t status_of(SendResult result) {
  switch (result) {
    case SendResult::Sent: return kOk;
    case SendResult::Invalid: return kInvalidArgument;
    case SendResult::NotEstablished: return kNotEstablished;
    case SendResult::Closed: return kSessionClosed;
    case SendResult::QueueFull: return kSendQueueFull;
    case SendResult::Throttled: return kRateLimited;
    case SendResult::TooLarge: return kInputTooLarge;
    case SendResult::Unsupported: return kInvalidArgument;
    case SendResult::SendFailed: return kSessionClosed;
  }
  return kPanic;
}

LaneShared::LaneShared(const LaneConfig& config, std::function<std::uint64_t()> now_us)
    : now_us_(std::move(now_us)), ring_(kRingSlots), session_token_(config.session_token) {
  if (!now_us_) {
    const auto start = std::chrono::steady_clock::now();
    now_us_ = [start] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    };
  }
  class_budget_.rate = config.datagram_class_rate;
  class_budget_.burst = config.datagram_class_burst;
  class_budget_.tokens = std::uint64_t{class_budget_.burst} * kTokensPerDatagram;
  total_budget_.rate = config.datagram_total_rate;
  total_budget_.burst = std::max(config.datagram_total_rate, config.datagram_class_burst);
  total_budget_.tokens = std::uint64_t{total_budget_.burst} * kTokensPerDatagram;
}

LaneShared::~LaneShared() {
  if (session_token_) wipe(*session_token_);
}

void LaneShared::set_worker_thread(std::thread::id id) {
  std::thread::id none{};
  worker_thread_.compare_exchange_strong(none, id);
}

void LaneShared::push_event(LaneEvent event) {
  {
    std::lock_guard lock(event_mutex_);
    events_.push_back(std::move(event));
  }
  notify_host();
}

void LaneShared::notify_host() {
  std::shared_lock gate(wakeup_gate_);
  Wakeup wakeup;
  {
    std::lock_guard lock(wakeup_mutex_);
    wakeup = wakeup_;
  }
  if (!wakeup.fn) return;
  try {
    wakeup.fn(wakeup.context);
  } catch (...) {
    // The host's callback must not take the lane down; whatever it threw is dropped.
  }
}

void LaneShared::report_failure(FailureKind kind, std::uint32_t code, std::string_view text) {
  state_.exchange(static_cast<std::uint8_t>(LaneState::Closed));
  if (failure_reported_.exchange(true)) return;
  push_event(LaneEvent{kEventFailed, 0, kind, code, text_bytes(text)});
}

void LaneShared::report_connection_error(const ConnectionError& error) {
  const ConnectionErrorReport report = describe_connection_error(error);
  state_.exchange(static_cast<std::uint8_t>(LaneState::Closed));
  if (failure_reported_.exchange(true)) return;
  if (welcome_value_.load() < (std::uint64_t{1} << 32)) {
    push_event(LaneEvent{kEventFailed, 0, report.failure_kind, report.code, text_bytes(report.text)});
  } else {
    push_event(LaneEvent{kEventClosed, 0, report.code, report.by_peer ? 1u : 0u, text_bytes(report.text)});
  }
}

void LaneShared::store_datagram(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > kMaxDatagram) return;
  {
    std::lock_guard lock(ring_mutex_);
    if (ring_count_ == kRingSlots) {
      ring_head_ = (ring_head_ + 1) % kRingSlots;
      --ring_count_;
      counters_.datagrams_overwritten.fetch_add(1);
    }
    RingSlot& slot = ring_[(ring_head_ + ring_count_) % kRingSlots];
    std::copy(datagram.begin(), datagram.end(), slot.data.begin());
    slot.length = datagram.size();
    ++ring_count_;
  }
  notify_host();
}

void LaneShared::advance_state(LaneState next) {
  std::uint8_t current = state_.load();
  while (current != static_cast<std::uint8_t>(LaneState::Closed) &&
         !state_.compare_exchange_weak(current, static_cast<std::uint8_t>(next))) {
  }
}

void LaneShared::set_welcome(std::uint32_t features) { welcome_value_.store((std::uint64_t{1} << 32) + features); }

void LaneShared::set_connection(std::shared_ptr<LaneConnection> connection) {
  std::lock_guard lock(connection_mutex_);
  connection_ = std::move(connection);
}

void LaneShared::set_senders(std::shared_ptr<StreamQueue> main, std::shared_ptr<StreamQueue> safety) {
  {
    std::lock_guard lock(main_mutex_);
    main_sender_ = std::move(main);
  }
  std::lock_guard lock(safety_mutex_);
  safety_sender_ = std::move(safety);
}

std::optional<CloseRequest> LaneShared::close_request() const {
  std::lock_guard lock(close_mutex_);
  return close_request_;
}

void LaneShared::set_wakeup(WakeupFn fn, void* context) {
  {
    std::lock_guard lock(wakeup_mutex_);
    wakeup_ = Wakeup{fn, context};
  }
  if (std::this_thread::get_id() != worker_thread_.load()) {
    // A callback already running (with the old function and context) returns before this does.
    std::unique_lock barrier(wakeup_gate_);
  }
}

SendResult LaneShared::send_frame(Stream stream, std::span<const std::uint8_t> frame) {
  if (!check_outgoing_frame(frame)) return SendResult::Invalid;
  const auto state = this->state();
  if (state == LaneState::Closed) return SendResult::Closed;
  if (state != LaneState::Established) return SendResult::NotEstablished;
  std::mutex& mutex = stream == Stream::Main ? main_mutex_ : safety_mutex_;
  std::lock_guard lock(mutex);
  const auto& sender = stream == Stream::Main ? main_sender_ : safety_sender_;
  if (!sender) return SendResult::NotEstablished;
  switch (sender->try_push(StreamItem{copy_bytes(frame), false})) {
    case StreamQueue::Push::Ok: return SendResult::Sent;
    case StreamQueue::Push::Full: return SendResult::QueueFull;
    case StreamQueue::Push::Closed: return SendResult::Closed;
  }
  return SendResult::Closed;
}

SendResult LaneShared::send_datagram(std::span<const std::uint8_t> datagram) {
  const DatagramVerdict verdict = classify_datagram(datagram);
  if (!verdict.accepted) return SendResult::Invalid;
  const auto state = this->state();
  if (state == LaneState::Closed) return SendResult::Closed;
  if (state != LaneState::Established) return SendResult::NotEstablished;

  const DatagramClass cls = *verdict.accepted;
  if (!(cls.kind == DatagramKind::Control && cls.type == 0)) {
    const std::uint64_t now = now_us_();
    const bool media = cls.kind == DatagramKind::Media;
    std::unique_lock<std::mutex> class_lock(class_mutex_, std::defer_lock);
    if (media) class_lock.lock();
    std::lock_guard total_lock(total_mutex_);
    if (media) {
      class_budget_.refill(now);
      if (class_budget_.tokens < kTokensPerDatagram) {
        counters_.datagrams_throttled.fetch_add(1);
        return SendResult::Throttled;
      }
    }
    total_budget_.refill(now);
    if (total_budget_.tokens < kTokensPerDatagram) {
      counters_.datagrams_throttled.fetch_add(1);
      return SendResult::Throttled;
    }
    if (media) class_budget_.tokens -= kTokensPerDatagram;
    total_budget_.tokens -= kTokensPerDatagram;
  }

  std::shared_ptr<LaneConnection> connection;
  {
    std::lock_guard lock(connection_mutex_);
    connection = connection_;
  }
  if (!connection) return SendResult::NotEstablished;
  const auto largest = connection->max_datagram();
  if (!largest) return SendResult::Unsupported;
  if (datagram.size() > *largest) return SendResult::TooLarge;
  if (connection->send_datagram(copy_bytes(datagram))) {
    counters_.datagrams_sent.fetch_add(1);
    return SendResult::Sent;
  }
  counters_.datagram_send_errors.fetch_add(1);
  return SendResult::SendFailed;
}

LaneShared::Take LaneShared::poll_event(LeanQuicEvent& out, std::span<std::uint8_t> buffer) {
  {
    std::lock_guard lock(event_mutex_);
    if (events_.empty()) return Take::Nothing;
    const LaneEvent& event = events_.front();
    const std::size_t length = event.payload ? event.payload->size() : 0;
    out.kind = event.kind;
    out.flag = event.flag;
    out.code = event.code;
    out.value = event.value;
    out.payload_len = static_cast<std::uint32_t>(length);
    if (length > buffer.size()) return Take::TooSmall;
    if (length) std::memcpy(buffer.data(), event.payload->data(), length);
    events_.pop_front();
  }
  {
    std::lock_guard lock(event_room_mutex_);
  }
  event_room_.notify_all();
  return Take::Taken;
}

LaneShared::Received LaneShared::recv_datagram(std::span<std::uint8_t> buffer) {
  std::lock_guard lock(ring_mutex_);
  if (ring_count_ == 0) return {Take::Nothing, 0};
  const RingSlot& slot = ring_[ring_head_];
  if (slot.length > buffer.size()) return {Take::TooSmall, slot.length};
  std::memcpy(buffer.data(), slot.data.data(), slot.length);
  ring_head_ = (ring_head_ + 1) % kRingSlots;
  --ring_count_;
  return {Take::Taken, slot.length};
}

void LaneShared::request_close(std::uint32_t code, std::string_view reason, std::chrono::milliseconds linger) {
  state_.exchange(static_cast<std::uint8_t>(LaneState::Closed));
  if (linger.count() == 0) {
    std::shared_ptr<LaneConnection> connection;
    {
      std::lock_guard lock(connection_mutex_);
      connection = connection_;
    }
    if (connection) connection->close(code, reason);
    std::lock_guard lock(close_mutex_);
    close_request_ = CloseRequest{code, std::string(reason), linger};
  } else {
    {
      std::lock_guard lock(close_mutex_);
      close_request_ = CloseRequest{code, std::string(reason), linger};
    }
    for (auto [mutex, sender] : {std::pair{&main_mutex_, &main_sender_}, std::pair{&safety_mutex_, &safety_sender_}}) {
      std::lock_guard lock(*mutex);
      if (*sender) (*sender)->try_push(StreamItem{nullptr, true});
    }
  }
  shutdown_.raise();
}

void LaneShared::lane_stats(LeanQuicStats& out) const {
  std::shared_ptr<LaneConnection> connection;
  {
    std::lock_guard lock(connection_mutex_);
    connection = connection_;
  }
  out.state = state_.load();
  out.welcome_value = static_cast<std::uint32_t>(welcome_value_.load());
  out.rtt_us = connection ? connection->rtt_us() : 0;
  out.max_datagram = connection ? static_cast<std::uint32_t>(connection->max_datagram().value_or(0)) : 0;
  out.frames_received = counters_.frames_received.load();
  out.frames_sent = counters_.frames_sent.load();
  out.datagrams_sent = counters_.datagrams_sent.load();
  out.datagrams_throttled = counters_.datagrams_throttled.load();
  out.datagram_send_errors = counters_.datagram_send_errors.load();
  out.datagrams_received = counters_.datagrams_received.load();
  out.datagrams_rejected = counters_.datagrams_rejected.load();
  out.datagrams_overwritten = counters_.datagrams_overwritten.load();
}

std::optional<std::string> LaneShared::session_token() const {
  std::lock_guard lock(token_mutex_);
  return session_token_;
}

}  // namespace lean_quic
