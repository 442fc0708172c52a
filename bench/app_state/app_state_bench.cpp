// Two costs of the app state layer against baselines measured in the same run:
//  - 100000 unchanged telemetry messages (transport snapshots and meter updates, alternating)
//    through AppStore::dispatch, against the field-by-field comparison of two plain structs
//    holding the same values. Prints "ratio app_state_unchanged_telemetry: X" (dispatch time /
//    comparison time, lower is better; target <= 2) and the heap allocations on that path
//    (target 0).
//  - FileKeyValueStore::setString on a 200-key store, against a plain write + fsync + rename of
//    the same bytes. Prints "ratio app_state_settings_write: X" (target <= 1.3).

#include "persistence/file_key_value_store.h"
#include "state/app_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace proto = qm::protocol;
using Clock = std::chrono::steady_clock;

struct PlainTransport {
    bool running, recording;
    std::uint64_t capturedSamples, cursorPosition, lastCommittedPoint;
    std::uint8_t transportMode, badTakeState;
    double sampleRate;
    std::uint64_t recordingGeneration;
    double timelinePlayheadSeconds;
    bool timelinePlaying;
    std::string audioTitle;
    std::uint64_t audioDropouts, readAheadMisses;
    bool fxMonitorEnabled;
    double inputGainDb;
};

bool samePlain(const PlainTransport& a, const PlainTransport& b) {
    return a.fxMonitorEnabled == b.fxMonitorEnabled && a.running == b.running && a.recording == b.recording &&
           a.capturedSamples == b.capturedSamples && a.cursorPosition == b.cursorPosition && a.lastCommittedPoint == b.lastCommittedPoint &&
           a.transportMode == b.transportMode && a.badTakeState == b.badTakeState && a.sampleRate == b.sampleRate &&
           a.recordingGeneration == b.recordingGeneration && a.timelinePlayheadSeconds == b.timelinePlayheadSeconds &&
           a.timelinePlaying == b.timelinePlaying && a.audioTitle == b.audioTitle && a.audioDropouts == b.audioDropouts &&
           a.readAheadMisses == b.readAheadMisses && a.inputGainDb == b.inputGainDb;
}

struct PlainMeters {
    double inputPeakDbfs, outputPeakDbfs, sttPeakDbfs, momentaryLufs, integratedLufs, truePeakDbfs;
    std::vector<float> trackPeakDbfs;
    std::vector<bool> trackFillActive;
};

bool samePlain(const PlainMeters& a, const PlainMeters& b) {
    return a.inputPeakDbfs == b.inputPeakDbfs && a.outputPeakDbfs == b.outputPeakDbfs && a.sttPeakDbfs == b.sttPeakDbfs &&
           a.momentaryLufs == b.momentaryLufs && a.integratedLufs == b.integratedLufs && a.truePeakDbfs == b.truePeakDbfs &&
           a.trackPeakDbfs == b.trackPeakDbfs && a.trackFillActive == b.trackFillActive;
}

template <class F>
double bestSeconds(int rounds, F&& f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

void telemetry() {
    constexpr int kMessages = 100000;
    auto transport = std::make_shared<proto::S2C_TransportSnapshot>();
    transport->running = true;
    transport->cursorPosition = 480000;
    transport->sampleRate = 48000;
    transport->audioTitle = "Take 3";
    transport->timelinePlayheadSeconds = 10.0;
    transport->inputGainDb = -3.0;
    auto meters = std::make_shared<proto::S2C_MeterUpdate>();
    meters->inputPeakDbfs = -12.5;
    meters->outputPeakDbfs = -9.0;
    meters->trackPeakDbfs.assign(8, -20.f);
    meters->trackFillActive.assign(8, false);
    const proto::MessagePtr messages[2] = {transport, meters};

    qm::state::AppStore store([] { return nullptr; });
    store.dispatch(messages[0]);
    store.dispatch(messages[1]);
    const auto state = store.state();

    const PlainTransport ta{true, false, 0, 480000, 0, 0, 0, 48000, 0, 10.0, false, "Take 3", 0, 0, false, -3.0};
    PlainTransport tb = ta;
    const PlainMeters ma{-12.5, -9.0, -120, -70, -70, -120, std::vector<float>(8, -20.f), std::vector<bool>(8, false)};
    PlainMeters mb = ma;

    const long before = gAllocations.load();
    const double dispatch = bestSeconds(7, [&] {
        for (int i = 0; i < kMessages; ++i) store.dispatch(messages[i & 1]);
    });
    const long allocations = gAllocations.load() - before;
    const double compare = bestSeconds(7, [&] {
        int same = 0;
        for (int i = 0; i < kMessages; ++i) {
            benchmark::DoNotOptimize(tb);
            benchmark::DoNotOptimize(mb);
            same += (i & 1) ? samePlain(ma, mb) : samePlain(ta, tb);
        }
        benchmark::DoNotOptimize(same);
    });
    if (store.state() != state) std::printf("error: an unchanged message changed the state\n");
    std::printf("unchanged telemetry: dispatch %.1f ns/message, plain comparison %.1f ns/message, %ld heap allocations\n",
                dispatch / kMessages * 1e9, compare / kMessages * 1e9, allocations);
    std::printf("ratio app_state_unchanged_telemetry: %.2f\n", dispatch / compare);
    std::printf("ratio app_state_unchanged_telemetry_allocations: %ld\n", allocations);
}

void writeFile(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) std::abort();
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) std::abort();
}

void settingsWrite() {
    namespace fs = std::filesystem;
    // In the build folder: a real disk, as the user's data folder is.
    const fs::path dir = fs::current_path() / "app_state_bench.tmp";
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr int kKeys = 200, kWrites = 150;
    qm::persistence::FileKeyValueStore store(dir / "settings.json");
    for (int k = 0; k < kKeys; ++k)
        store.setString("feature.key." + std::to_string(k), std::string(40, 'a' + k % 26) + "-" + std::to_string(k));
    // The bytes the store writes for each of the two values the loop alternates.
    std::string bytes[2];
    for (int v = 0; v < 2; ++v) {
        store.setString("feature.key.100", "value-" + std::to_string(v));
        std::FILE* f = std::fopen((dir / "settings.json").c_str(), "rb");
        char buf[65536];
        bytes[v].assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    const std::string plainPath = (dir / "plain.json").string();
    double storeTotal = 0, plainTotal = 0;
    for (int i = 0; i < kWrites; ++i) {
        auto t0 = Clock::now();
        store.setString("feature.key.100", "value-" + std::to_string(i & 1));
        auto t1 = Clock::now();
        writeFile(plainPath, bytes[i & 1]);
        auto t2 = Clock::now();
        storeTotal += std::chrono::duration<double>(t1 - t0).count();
        plainTotal += std::chrono::duration<double>(t2 - t1).count();
    }
    std::printf("settings write (%zu bytes): store %.1f us, plain write+fsync+rename %.1f us\n", bytes[0].size(),
                storeTotal / kWrites * 1e6, plainTotal / kWrites * 1e6);
    std::printf("ratio app_state_settings_write: %.2f\n", storeTotal / plainTotal);
    fs::remove_all(dir);
}

}  // namespace

int main() {
    telemetry();
    settingsWrite();
    return 0;
}
