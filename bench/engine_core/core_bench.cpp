// The engine core's hand-off paths against mutex-based equivalents, and the WAV encoder against
// libsndfile writing the same samples to memory.

#include "core/edit_records.h"
#include "core/wav_codec.h"
#include "graph/rt_event_queue.h"
#include "base/block_queue.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kItems = 20000;

// A timeline update as the session thread posts it: a replaced clip list.
daw::TimelineUpdate makeUpdate(std::uint64_t i) {
    daw::TimelineUpdate u;
    u.trackIndex = i;
    u.clips.resize(4);
    return u;
}

// Producer thread posts, the benchmark thread drains, as the audio thread does each block.
void handOffBlockQueue(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        daw::BlockQueue<daw::TimelineUpdate> queue(16);
        std::vector<daw::TimelineUpdate> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) items.push_back(makeUpdate(static_cast<std::uint64_t>(i)));
        state.ResumeTiming();
        std::thread producer([&] {
            for (auto& item : items) queue.tryEnqueue(std::move(item));
        });
        int taken = 0;
        while (taken < kItems) {
            daw::TimelineUpdate out;
            if (queue.tryDequeue(out)) ++taken;
        }
        producer.join();
    }
}

void handOffMutexDeque(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::mutex lock;
        std::deque<daw::TimelineUpdate> queue;
        std::vector<daw::TimelineUpdate> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) items.push_back(makeUpdate(static_cast<std::uint64_t>(i)));
        state.ResumeTiming();
        std::thread producer([&] {
            for (auto& item : items) {
                std::lock_guard<std::mutex> g(lock);
                queue.push_back(std::move(item));
            }
        });
        int taken = 0;
        while (taken < kItems) {
            daw::TimelineUpdate out;
            bool got = false;
            {
                std::lock_guard<std::mutex> g(lock);
                if (!queue.empty()) {
                    out = std::move(queue.front());
                    queue.pop_front();
                    got = true;
                }
            }
            if (got) ++taken;
        }
        producer.join();
    }
}

// Four producers post events while the benchmark thread drains.
constexpr int kProducers = 4;
constexpr int kEventsPerProducer = 5000;

void rtRing(benchmark::State& state) {
    auto& ring = daw::RtEventQueue::instance();
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < kEventsPerProducer; ++i) ring.post(1, i, 0);
                done.fetch_add(1);
            });
        daw::RtEventQueue::Event e;
        while (done.load() < kProducers) ring.pop(e);
        while (ring.pop(e)) {
        }
        for (auto& t : producers) t.join();
    }
}

class MutexRing {
public:
    bool post(std::uint32_t type, std::int64_t a, std::int64_t b) {
        std::lock_guard<std::mutex> g(lock_);
        if (count_ == cells_.size()) return false;
        cells_[(head_ + count_) % cells_.size()] = daw::RtEventQueue::Event{type, a, b};
        ++count_;
        return true;
    }
    // Copies every waiting event out under one hold of the lock.
    std::size_t drainAll() {
        std::lock_guard<std::mutex> g(lock_);
        std::size_t n = 0;
        for (; count_ > 0; --count_, ++n) {
            drained_[n] = cells_[head_];
            head_ = (head_ + 1) % cells_.size();
        }
        return n;
    }
    bool pop(daw::RtEventQueue::Event& out) {
        std::lock_guard<std::mutex> g(lock_);
        if (count_ == 0) return false;
        out = cells_[head_];
        head_ = (head_ + 1) % cells_.size();
        --count_;
        return true;
    }

private:
    std::mutex lock_;
    std::array<daw::RtEventQueue::Event, 256> cells_{};
    std::array<daw::RtEventQueue::Event, 256> drained_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

void mutexRing(benchmark::State& state) {
    MutexRing ring;
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < kEventsPerProducer; ++i) ring.post(1, i, 0);
                done.fetch_add(1);
            });
        daw::RtEventQueue::Event e;
        while (done.load() < kProducers) ring.pop(e);
        while (ring.pop(e)) {
        }
        for (auto& t : producers) t.join();
    }
}

std::vector<float> testSignal() {
    std::vector<float> s(48000 * 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.8f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    return s;
}

void encodeOurs(benchmark::State& state) {
    const auto samples = testSignal();
    const auto format = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(daw::encodeWav(samples, 2, 48000, format));
}

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    sf_count_t pos = 0;
};

void encodeSndfile(benchmark::State& state) {
    const auto samples = testSignal();
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* u) -> sf_count_t {
        auto* f = static_cast<MemoryFile*>(u);
        f->pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->pos + offset
                                                                  : static_cast<sf_count_t>(f->bytes.size()) + offset;
        return f->pos;
    };
    io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.write = [](const void* p, sf_count_t n, void* u) -> sf_count_t {
        auto* f = static_cast<MemoryFile*>(u);
        const auto end = static_cast<std::size_t>(f->pos + n);
        if (f->bytes.size() < end) f->bytes.resize(end);
        std::memcpy(f->bytes.data() + f->pos, p, static_cast<std::size_t>(n));
        f->pos += n;
        return n;
    };
    io.tell = [](void* u) -> sf_count_t { return static_cast<MemoryFile*>(u)->pos; };
    const int subtype = state.range(0) == daw::WavFloat32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    for (auto _ : state) {
        MemoryFile file;
        file.bytes.reserve(44 + samples.size() * 4);
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | subtype;
        SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
        sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_writef_float(sf, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
        sf_close(sf);
        benchmark::DoNotOptimize(file.bytes.data());
    }
}

// The audio thread's side: how long one post can take while a drain thread empties the ring
// every 20 microseconds. The mutex ring drains the way a locked design does, taking every event
// out under one hold of its lock. Reported as the 99.9th percentile of single post times.
template <class Ring, class Drain>
void postLatency(benchmark::State& state, Ring& ring, Drain drain) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            drain(ring);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(ring.post(1, i, 0));
            const auto t1 = Clock::now();
            if (latencies.size() < latencies.capacity())
                latencies.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    stop = true;
    drainer.join();
    if (!latencies.empty()) {
        const auto at = latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() * 999 / 1000);
        std::nth_element(latencies.begin(), at, latencies.end());
        state.counters["p999_ns"] = *at;
    }
}

void rtRingPost(benchmark::State& state) {
    postLatency(state, daw::RtEventQueue::instance(), [](daw::RtEventQueue& ring) {
        daw::RtEventQueue::Event e;
        while (ring.pop(e)) {
        }
    });
}

void mutexRingPost(benchmark::State& state) {
    MutexRing ring;
    postLatency(state, ring, [](MutexRing& r) { r.drainAll(); });
}

BENCHMARK(rtRingPost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mutexRingPost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(handOffBlockQueue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(handOffMutexDeque)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(rtRing)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mutexRing)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(encodeOurs)->Arg(daw::WavPcm16)->Arg(daw::WavFloat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeSndfile)->Arg(daw::WavPcm16)->Arg(daw::WavFloat32)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perIteration;
    std::printf("\n");
    auto ratio = [&](const char* name, const char* ours, const char* baseline) {
        if (t.count(ours) && t.count(baseline) && t[baseline] > 0.0)
            std::printf("ratio %s: %.3f\n", name, t[ours] / t[baseline]);
    };
    // Below 1 means ours is faster.
    ratio("core_edit_handoff_vs_mutex_deque", "handOffBlockQueue/real_time", "handOffMutexDeque/real_time");
    ratio("core_rt_event_posts_while_draining_vs_mutex_ring", "rtRingPost/real_time", "mutexRingPost/real_time");
    ratio("core_rt_event_post_p999_latency_vs_mutex_ring", "rtRingPost/real_time#p999_ns",
          "mutexRingPost/real_time#p999_ns");
    ratio("core_rt_event_ring_4_producers_vs_mutex_ring", "rtRing/real_time", "mutexRing/real_time");
    ratio("core_encode_wav_pcm16_vs_libsndfile", "encodeOurs/0", "encodeSndfile/0");
    ratio("core_encode_wav_float_vs_libsndfile", "encodeOurs/2", "encodeSndfile/2");
    benchmark::Shutdown();
    return 0;
}
