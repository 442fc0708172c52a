#pragma once
// The live transcriber: the audio thread feeds every input block through SttCaptureFeed::push
// (filtered, converted to 48 kHz, copied into a large ring, one chunk record per piece); a worker
// thread brings the audio to 16 kHz, finds utterances with an energy detector, decodes them
// (interim decodes while an anchored utterance grows, a final one when it ends), settles the
// words and queues phrases for the engine core.

#include "base/block_queue.h"
#include "stt/stt_conditioning.h"
#include "stt/stt_host.h"
#include "stt/stt_words.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daw {

struct SttChunk {
    std::uint32_t ringStart = 0;
    std::uint32_t count = 0;          // 48 kHz samples
    std::uint64_t recordingId = 0;    // non-zero while recording
    std::uint64_t sourcePos = 0;      // 48 kHz timeline position with a recording, else the ring counter
    std::uint64_t sessionId = 0;      // live transcript session, 0 when none
    double time = 0;                  // audio-clock seconds of the first sample
};

struct SttPhrase {
    std::uint8_t anchored = 0;
    std::uint8_t isFinal = 0;
    double committedUntil = 0;
    std::uint64_t recordingId = 0;
    std::uint64_t recordingPos = 0;
    std::uint64_t sessionId = 0;
    double startTime = 0;
    double spanStart = 0, spanEnd = 0;
    std::string text;
    std::vector<SttWord> words;  // seconds from the utterance start
};

class SttLiveTranscriber;

// The audio thread's side of the transcriber. Real-time safe: no lock, no allocation, no log.
class SttCaptureFeed {
public:
    static constexpr std::uint32_t kRingSize = 4194304;
    void push(const float* samples, std::int32_t frames, std::uint64_t recordingId, std::uint64_t position,
              std::uint64_t sessionTag, double time) noexcept;

private:
    friend class SttLiveTranscriber;
    SttCaptureFeed();
    void writeRing(const float* samples, std::uint32_t count, std::uint64_t recordingId, std::uint64_t position,
                   std::uint64_t sessionTag, double time) noexcept;

    struct FreeRing {
        void operator()(float* p) const noexcept;
    };
    std::unique_ptr<float, FreeRing> ring_;
    // The audio thread's and the worker's counters on separate cache lines.
    alignas(64) std::atomic<std::uint32_t> writeCounter_{0};
    std::atomic<std::uint32_t> overflows_{0};
    std::atomic<bool> running_{false};
    std::atomic<int> inFlight_{0};
    alignas(64) std::atomic<std::uint32_t> readCounter_{0};
    alignas(64) char pad_[1] = {};
    BlockQueue<SttChunk> chunks_;
    SttHighPass highPass_;
    std::vector<float> filtered_;   // 8,193 floats
    std::vector<float> converted_;  // 6,148 floats
    CubicResampler::State resampler_;
    double rate_ = 48000;
    bool convert_ = false;
    std::int64_t expectedDevicePos_ = -1;
    std::uint64_t convertedPos_ = 0;
    std::uint64_t convertedCount_ = 0;
};

class SttLiveTranscriber {
public:
    explicit SttLiveTranscriber(SttHost& host = SttHost::instance());
    ~SttLiveTranscriber();
    SttLiveTranscriber(const SttLiveTranscriber&) = delete;
    SttLiveTranscriber& operator=(const SttLiveTranscriber&) = delete;

    // Engine core only. False (with a log line) for an unsupported rate or an unusable model.
    bool start(double deviceRate);
    void stop();
    bool running() const { return feed_.running_.load(); }

    SttCaptureFeed& feed() { return feed_; }
    SttHost& host() { return host_; }

    bool takePhrase(SttPhrase& out);
    // As takePhrase, but waits up to `timeoutMs` for a phrase.
    bool waitPhrase(SttPhrase& out, int timeoutMs);
    std::uint64_t droppedPhrases() const { return dropped_.load(); }

    static std::vector<float> convertTo16k(const float* samples, std::size_t count) {
        return daw::convertTo16k(samples, count);
    }

private:
    static constexpr std::size_t kFrame = 320;
    void runWorker();
    bool readSample();
    void processFrame();
    void decodeUtterance(bool final);
    void pushPhrase(SttPhrase&& phrase);
    void resetAnalysis();

    SttHost& host_;
    SttCaptureFeed feed_;
    std::thread worker_;
    bool warnedNoModel_ = false;

    SttDecimator decimator_;
    std::vector<float> frame_;
    std::vector<float> utterance_;
    std::size_t speech_ = 0, silence_ = 0, lastDecodeLength_ = 0;
    std::size_t interimInterval_ = 8000;
    double noiseFloor_ = 0.001;
    SttWordStabilizer stabilizer_;

    SttChunk chunk_{};
    std::uint64_t lastRecordingId_ = 0, lastSessionId_ = 0, expectedPos_ = 0;
    double nextTime_ = 0;
    std::uint32_t seenOverflows_ = 0;

    std::uint64_t uttRecordingId_ = 0, uttSessionId_ = 0, uttStartPos_ = 0;
    double uttStartTime_ = 0;

    std::mutex phraseMutex_;
    std::condition_variable phraseReady_;
    std::deque<SttPhrase> phrases_;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace daw
