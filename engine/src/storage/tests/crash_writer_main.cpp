// Records a stereo 48 kHz take until it is killed: appends a ramp (sample value = frame
// number) in real time, reports progress on stdout, and commits the take's
// recovery journal once the first durable checkpoint is on disk.

#include "storage/recording_journal.h"
#include "storage/recording_writer.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <take.wav> <journal>\n", argv[0]);
        return 2;
    }
    daw::RecordingWriter writer;
    if (!writer.begin(argv[1], 48000, 2)) {
        std::fprintf(stderr, "cannot start the take\n");
        return 1;
    }
    constexpr std::uint64_t block = 480;
    std::vector<float> buffer(block * 2);
    std::uint64_t appended = 0;
    bool journalled = false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        for (std::uint64_t f = 0; f < block; ++f) {
            buffer[f * 2] = static_cast<float>(appended + f);
            buffer[f * 2 + 1] = -static_cast<float>(appended + f);
        }
        writer.append(buffer.data(), block);
        if (writer.failed()) {
            std::fprintf(stderr, "take failed\n");
            return 1;
        }
        appended += block;
        std::printf("appended %llu\n", static_cast<unsigned long long>(appended));
        if (!journalled && writer.durableFrames() > 0) {
            const daw::TakeRecord record = writer.takeRecord(0.0, {}, {});
            if (!daw::RecordingJournal::commit(record, argv[2])) return 1;
            std::printf("journal %llu\n", static_cast<unsigned long long>(record.durableFrames));
            journalled = true;
        }
        std::fflush(stdout);
        std::this_thread::sleep_until(started + std::chrono::microseconds(appended * 1000000 / 48000));
    }
}
