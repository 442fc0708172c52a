// Live room work against its floor, measured in the same run.
//
// verify: ChatOp::verify of an edit against bare crypto_sign_verify_detached of the same
// canonical bytes. Prints "ratio proto_v2_chatop_verify_rate_over_sodium: X" (verify's rate /
// the bare rate; the target is at least 0.7).
// snapshot: 10,000 parses of a "live.snapshot" body of about 65 KB (full chat history and
// operations) against memcpy of the same bytes. Prints "ratio proto_v2_snapshot_parse_over_memcpy: Y".

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "proto_v2/chat_op.h"
#include "bench_report.h"
#include "proto_v2/messages.h"

namespace {

using namespace qm::proto_v2;

constexpr int kSnapshots = 10000;

live::ChatOp signedEdit() {
  Bytes seed(32, 7);
  const auto id = live::ChatIdentity::fromSeed(seed);
  return live::ChatOp::create(id, ChatOpKind::edit, "room-1", int64_t{1700000000000}, "4711",
                              std::string(120, 'e'));
}

Bytes largestSnapshotBody() {
  LiveSnapshot s;
  s.rid = 1;
  s.lr = 2;
  s.title = ProtoStr::of("Evening show");
  s.session = LiveSession(ProtoStr::of("s1"), ProtoStr::of("Show"), ProtoStr::of("room-1"), 1, std::nullopt,
                          SessionStatus::open, 3, 4);
  const ChatAuth auth(Bytes(32, 1), Bytes(64, 2));
  for (uint64_t i = 0; i < 50; ++i) {
    s.events.push_back(ChatEvent(i, ProtoStr::of("client-" + std::to_string(i)), ProtoStr::of("Guest"),
                                 ProtoStr::of(std::string(855, 'c')), 1700000000000 + i, ProtoStr::of("user"), auth,
                                 1700000000000 + i, std::nullopt));
  }
  const live::ChatOp op = signedEdit();
  while (s.ops.size() < 60) s.ops.push_back(op.toWire());
  s.typers.assign(50, Typer(ProtoStr::of("client"), ProtoStr::of("Guest"), 5));
  s.studioSettings = StudioSettings(ProtoStr::of("Show"), 250, 0, 1);
  const Bytes frame = encodeFrame(s, 0);
  return Bytes(frame.begin() + kHeaderSize, frame.end());
}

void BM_ChatOpVerify(benchmark::State& state) {
  const live::ChatOp op = signedEdit();
  for (auto _ : state) benchmark::DoNotOptimize(op.verify());
}

void BM_SodiumVerify(benchmark::State& state) {
  const live::ChatOp op = signedEdit();
  const std::string body = op.canonicalBody();
  const Bytes key = live::hexDecode(op.author);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        op.signature.data(), reinterpret_cast<const uint8_t*>(body.data()), body.size(), key.data()));
  }
}

void BM_SnapshotParse(benchmark::State& state) {
  const Bytes body = largestSnapshotBody();
  state.counters["body_bytes"] = static_cast<double>(body.size());
  for (auto _ : state) {
    for (int i = 0; i < kSnapshots; ++i) {
      LiveSnapshot s = LiveSnapshot::parse(body);
      benchmark::DoNotOptimize(s);
    }
  }
}

void BM_SnapshotMemcpy(benchmark::State& state) {
  const Bytes body = largestSnapshotBody();
  Bytes copy(body.size());
  for (auto _ : state) {
    for (int i = 0; i < kSnapshots; ++i) {
      std::memcpy(copy.data(), body.data(), body.size());
      benchmark::ClobberMemory();
    }
  }
}

BENCHMARK(BM_ChatOpVerify);
BENCHMARK(BM_SodiumVerify);
BENCHMARK(BM_SnapshotParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto find = [&](const std::string& name) {
    const auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  const double verify = find("BM_ChatOpVerify"), bare = find("BM_SodiumVerify");
  const double parse = find("BM_SnapshotParse"), copy = find("BM_SnapshotMemcpy");
  if (verify > 0 && bare > 0) std::printf("ratio proto_v2_chatop_verify_rate_over_sodium: %.2f\n", bare / verify);
  if (parse > 0 && copy > 0) std::printf("ratio proto_v2_snapshot_parse_over_memcpy: %.2f\n", parse / copy);
  return 0;
}
