#include "lane_shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lean_quic;
using Bytes = std::vector<std::uint8_t>;

class StubConnection : public LaneConnection {
 public:
  std::optional<std::size_t> max_datagram() const override { return largest; }
  bool send_datagram(SharedBytes datagram) override {
    sent.push_back(*datagram);
    return accept;
  }
  void close(std::uint32_t code, std::string_view reason) override { closes.emplace_back(code, reason); }
  std::uint64_t rtt_us() const override { return 2500; }

  std::optional<std::size_t> largest = 1200;
  bool accept = true;
  std::vector<Bytes> sent;
  std::vector<std::pair<std::uint32_t, std::string>> closes;
};

const Bytes kMedia{0x00, 0x02, 0, 0, 1, 2};
const Bytes kControl0{0x80, 0x00, 0, 0, 0, 0};
const Bytes kControl15{0x80, 0x0F, 0, 0, 0};

struct Lane {
  explicit Lane(LaneConfig config = lane_config_defaults("h", 1, "c"))
      : shared(config, [this] { return now.load(); }) {
    connection = std::make_shared<StubConnection>();
    shared.set_connection(connection);
    shared.advance_state(LaneState::Connected);
    shared.advance_state(LaneState::Established);
  }
  int send_burst(const Bytes& datagram, int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i) sent += shared.send_datagram(datagram) == SendResult::Sent;
    return sent;
  }
  std::atomic<std::uint64_t> now{0};
  std::shared_ptr<StubConnection> connection;
  LaneShared shared;
};

std::string payload_text(LaneShared& shared, LeanQuicEvent& event) {
  std::vector<std::uint8_t> buffer(256);
  EXPECT_EQ(shared.poll_event(event, buffer), LaneShared::Take::Taken);
  return std::string(buffer.begin(), buffer.begin() + event.payload_len);
}

TEST(LaneBudgets, MediaClassBurstAndRefill) {
  Lane lane;
  EXPECT_EQ(lane.send_burst(kMedia, 30), 30);
  EXPECT_EQ(lane.shared.send_datagram(kMedia), SendResult::Throttled);
  lane.now = 8333;  // just short of 1/120 s
  EXPECT_EQ(lane.shared.send_datagram(kMedia), SendResult::Throttled);
  lane.now = 8334;
  EXPECT_EQ(lane.shared.send_datagram(kMedia), SendResult::Sent);
  EXPECT_EQ(lane.shared.send_datagram(kMedia), SendResult::Throttled);
  LeanQuicStats stats{};
  lane.shared.lane_stats(stats);
  EXPECT_EQ(stats.datagrams_sent, 31u);
  EXPECT_EQ(stats.datagrams_throttled, 3u);
  EXPECT_EQ(status_of(SendResult::Throttled), -27);
}

TEST(LaneBudgets, ControlTypeZeroIsNeverThrottled) {
  Lane lane;
  EXPECT_EQ(lane.send_burst(kControl15, 601), 600);  // the total budget is empty now
  EXPECT_EQ(lane.send_burst(kMedia, 1), 0);
  EXPECT_EQ(lane.send_burst(kControl0, 1000), 1000);
}

TEST(LaneBudgets, ControlUsesOnlyTheTotalBudget) {
  Lane lane;
  const Bytes control2{0x80, 0x02, 0, 0, 0, 1, 9};
  EXPECT_EQ(lane.send_burst(control2, 300) + lane.send_burst(kControl15, 301), 600);
  // The class budget is untouched, but the total budget is empty, and a throttled media
  // datagram takes nothing from its class budget.
  EXPECT_EQ(lane.send_burst(kMedia, 5), 0);
  lane.now = 1'000'000 / 600 * 30 + 100;  // enough for 30 total tokens
  EXPECT_EQ(lane.send_burst(kMedia, 31), 30);
}

TEST(LaneBudgets, TotalBurstIsAtLeastTheClassBurst) {
  auto config = lane_config_defaults("h", 1, "c");
  config.datagram_total_rate = 10;
  Lane lane(config);
  EXPECT_EQ(lane.send_burst(kControl15, 31), 30);
}

TEST(LaneBudgets, RefusalsAfterTheBudgetsSpendTokens) {
  Lane lane;
  lane.connection->largest = 300;
  Bytes big(400, 0);
  big[1] = 2;
  EXPECT_EQ(lane.shared.send_datagram(big), SendResult::TooLarge);
  EXPECT_EQ(status_of(SendResult::TooLarge), -4);
  EXPECT_EQ(lane.send_burst(kMedia, 30), 29);
  lane.now = 1'000'000;
  lane.connection->largest.reset();
  EXPECT_EQ(lane.shared.send_datagram(kMedia), SendResult::Unsupported);
  lane.connection->largest = 1200;
  lane.connection->accept = false;
  EXPECT_EQ(lane.shared.send_datagram(kMedia), SendResult::SendFailed);
  LeanQuicStats stats{};
  lane.shared.lane_stats(stats);
  EXPECT_EQ(stats.datagram_send_errors, 1u);
  EXPECT_EQ(stats.max_datagram, 1200u);
  EXPECT_EQ(stats.rtt_us, 2500u);
}

TEST(LaneBudgets, HugeElapsedTimeFillsToTheBurstWithoutWrapping) {
  RateBudget budget{0, 0, 4'000'000'000u, 30};
  budget.refill(UINT64_MAX);
  EXPECT_EQ(budget.tokens, 30u * LaneShared::kTokensPerDatagram);
  EXPECT_EQ(budget.last_us, UINT64_MAX);
  budget.refill(5);  // a clock that goes back gains nothing
  EXPECT_EQ(budget.last_us, UINT64_MAX);
}

TEST(LaneSends, StateAndChecksComeFirst) {
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  EXPECT_EQ(shared.send_datagram(Bytes{0, 8, 0, 0}), SendResult::Invalid);
  EXPECT_EQ(shared.send_datagram(kMedia), SendResult::NotEstablished);
  EXPECT_EQ(shared.send_frame(Stream::Main, kStreamOpeningPing), SendResult::NotEstablished);
  Bytes bad(kStreamOpeningPing.begin(), kStreamOpeningPing.end());
  bad.push_back(0);
  EXPECT_EQ(shared.send_frame(Stream::Main, bad), SendResult::Invalid);
  shared.advance_state(LaneState::Established);
  EXPECT_EQ(shared.send_frame(Stream::Safety, kStreamOpeningPing), SendResult::NotEstablished);  // no sender yet

  auto main = std::make_shared<StreamQueue>(2);
  auto safety = std::make_shared<StreamQueue>(2);
  shared.set_senders(main, safety);
  EXPECT_EQ(shared.send_frame(Stream::Main, kStreamOpeningPing), SendResult::Sent);
  EXPECT_EQ(shared.send_frame(Stream::Main, kStreamOpeningPing), SendResult::Sent);
  EXPECT_EQ(shared.send_frame(Stream::Main, kStreamOpeningPing), SendResult::QueueFull);
  safety->close();
  EXPECT_EQ(shared.send_frame(Stream::Safety, kStreamOpeningPing), SendResult::Closed);
  auto item = main->pop();
  ASSERT_TRUE(item && item->frame);
  EXPECT_EQ(*item->frame, Bytes(kStreamOpeningPing.begin(), kStreamOpeningPing.end()));

  // With a full main queue, a lingering close gives only the safety stream its finish marker.
  auto fresh_safety = std::make_shared<StreamQueue>(2);
  shared.send_frame(Stream::Main, kStreamOpeningPing);
  shared.set_senders(main, fresh_safety);
  shared.request_close(4000, "later", std::chrono::milliseconds(2000));
  EXPECT_EQ(main->size(), 2u);
  ASSERT_EQ(fresh_safety->size(), 1u);
  EXPECT_TRUE(fresh_safety->pop()->finish);
  EXPECT_EQ(shared.state(), LaneState::Closed);
  EXPECT_EQ(shared.send_frame(Stream::Main, kStreamOpeningPing), SendResult::Closed);
  EXPECT_EQ(shared.send_datagram(kMedia), SendResult::Closed);
  EXPECT_TRUE(shared.shutdown().try_take());
  EXPECT_EQ(shared.close_request()->linger.count(), 2000);
}

TEST(LaneClose, ImmediateCloseClosesTheConnectionAndStaysClosed) {
  Lane lane;
  lane.shared.request_close(1000, "bye", std::chrono::milliseconds(0));
  ASSERT_EQ(lane.connection->closes.size(), 1u);
  EXPECT_EQ(lane.connection->closes[0], (std::pair<std::uint32_t, std::string>{1000, "bye"}));
  lane.shared.request_close(4001, "again", std::chrono::milliseconds(0));
  EXPECT_EQ(lane.shared.close_request()->code, 4001u);
  lane.shared.advance_state(LaneState::Established);
  EXPECT_EQ(lane.shared.state(), LaneState::Closed);
}

TEST(LaneEvents, OneTerminalEventOnly) {
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  shared.report_failure(kFailPin, 0, "certificate does not match the pin");
  shared.report_failure(kFailTimeout, 0, "timed out");
  ConnectionError idle;
  idle.kind = ConnectionError::Kind::IdleTimeout;
  shared.report_connection_error(idle);
  LeanQuicEvent event{};
  EXPECT_EQ(payload_text(shared, event), "certificate does not match the pin");
  EXPECT_EQ(event.kind, kEventFailed);
  EXPECT_EQ(event.code, kFailPin);
  EXPECT_EQ(shared.poll_event(event, {}), LaneShared::Take::Nothing);
  EXPECT_EQ(shared.state(), LaneState::Closed);
}

TEST(LaneEvents, ConnectionErrorBeforeAndAfterTheWelcome) {
  ConnectionError server;
  server.kind = ConnectionError::Kind::ApplicationClose;
  server.code = 4100;
  server.reason = {'g', 'o', 'n', 'e'};
  {
    LaneShared shared(lane_config_defaults("h", 1, "c"));
    shared.report_connection_error(server);
    LeanQuicEvent event{};
    EXPECT_EQ(payload_text(shared, event), "gone");
    EXPECT_EQ(event.kind, kEventFailed);
    EXPECT_EQ(event.code, kFailRefused);
    EXPECT_EQ(event.value, 4100u);
  }
  {
    LaneShared shared(lane_config_defaults("h", 1, "c"));
    shared.set_welcome(0);  // a welcome with no feature bits still counts
    shared.report_connection_error(server);
    LeanQuicEvent event{};
    EXPECT_EQ(payload_text(shared, event), "gone");
    EXPECT_EQ(event.kind, kEventClosed);
    EXPECT_EQ(event.code, 4100u);
    EXPECT_EQ(event.value, 1u);
  }
}

TEST(LaneEvents, TooSmallBufferKeepsTheEvent) {
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  auto frame = std::make_shared<const Bytes>(kStreamOpeningPing.begin(), kStreamOpeningPing.end());
  shared.push_event(LaneEvent{kEventFrame, 1, 0, 0, frame});
  LeanQuicEvent event{};
  Bytes buffer(19);
  EXPECT_EQ(shared.poll_event(event, buffer), LaneShared::Take::TooSmall);
  EXPECT_EQ(event.payload_len, 20u);
  EXPECT_EQ(event.flag, 1u);
  buffer.resize(20);
  EXPECT_EQ(shared.poll_event(event, buffer), LaneShared::Take::Taken);
  EXPECT_EQ(buffer, *frame);
}

TEST(LaneDatagramRing, TooSmallThenCopiedAndOverwrite) {
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  std::vector<std::uint8_t> buffer(100);
  EXPECT_EQ(shared.recv_datagram(buffer).result, LaneShared::Take::Nothing);
  shared.store_datagram(Bytes(200, 7));
  auto small = shared.recv_datagram(buffer);
  EXPECT_EQ(small.result, LaneShared::Take::TooSmall);
  EXPECT_EQ(small.length, 200u);
  buffer.resize(200);
  auto copied = shared.recv_datagram(buffer);
  EXPECT_EQ(copied.result, LaneShared::Take::Taken);
  EXPECT_EQ(copied.length, 200u);
  EXPECT_EQ(buffer, Bytes(200, 7));

  for (int i = 0; i < 258; ++i) shared.store_datagram(Bytes(4, static_cast<std::uint8_t>(i)));
  LeanQuicStats stats{};
  shared.lane_stats(stats);
  EXPECT_EQ(stats.datagrams_overwritten, 2u);
  EXPECT_EQ(shared.recv_datagram(buffer).length, 4u);
  EXPECT_EQ(buffer[0], 2);  // the two oldest are gone
}

struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
};

TEST(LaneWakeup, ClearingWaitsForARunningCallback) {
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  Gate gate;
  shared.set_wakeup(
      [](void* context) {
        auto* g = static_cast<Gate*>(context);
        g->entered.set_value();
        g->released.wait();
        g->returned = true;
      },
      &gate);
  std::thread worker([&] {
    shared.set_worker_thread(std::this_thread::get_id());
    shared.push_event(LaneEvent{kEventHelloSent, 0, 0, 0, nullptr});
  });
  gate.entered.get_future().wait();
  std::promise<void> host_started;
  std::thread host([&] {
    host_started.set_value();
    shared.set_wakeup(nullptr, nullptr);
    EXPECT_TRUE(gate.returned.load());  // set_wakeup returned only after the callback had
  });
  host_started.get_future().wait();
  gate.release.set_value();
  host.join();
  worker.join();
}

TEST(LaneWakeup, ClearingFromInsideTheCallbackDoesNotWait) {
  struct Context {
    LaneShared* shared;
    int calls = 0;
  };
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  Context context{&shared};
  shared.set_worker_thread(std::this_thread::get_id());
  shared.set_wakeup(
      [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        ++ctx->calls;
        ctx->shared->set_wakeup(nullptr, nullptr);
      },
      &context);
  shared.push_event(LaneEvent{kEventHelloSent, 0, 0, 0, nullptr});
  shared.push_event(LaneEvent{kEventEstablished, 1, 0, 0, nullptr});
  EXPECT_EQ(context.calls, 1);
}

TEST(LaneWakeup, ThrowingCallbackIsContained) {
  LaneShared shared(lane_config_defaults("h", 1, "c"));
  shared.set_wakeup([](void*) { throw std::runtime_error("host fault"); }, nullptr);
  shared.push_event(LaneEvent{kEventHelloSent, 0, 0, 0, nullptr});
  LeanQuicEvent event{};
  EXPECT_EQ(shared.poll_event(event, {}), LaneShared::Take::Taken);
  EXPECT_EQ(event.kind, kEventHelloSent);
}

TEST(LaneShared, KeepsTheSessionToken) {
  auto config = lane_config_defaults("h", 1, "c");
  config.session_token = "tok-123";
  LaneShared shared(config);
  EXPECT_EQ(shared.session_token(), "tok-123");
}

}  // namespace
