#include "stt/stt_live.h"

#include "base/qmlog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace daw {

namespace {

constexpr std::uint32_t kRingMask = SttCaptureFeed::kRingSize - 1;
constexpr std::uint32_t kMaxPiece = 8192;
constexpr std::int32_t kMaxStep = 2048;
constexpr std::size_t kMaxUtterance = 448000;  // 28 s at 16 kHz
constexpr std::size_t kWindow = 80000;         // the last 5 s of an anchored utterance
constexpr std::size_t kMaxPhrases = 16;

}  // namespace

void SttCaptureFeed::FreeRing::operator()(float* p) const noexcept { std::free(p); }

SttCaptureFeed::SttCaptureFeed()
    : ring_(static_cast<float*>(std::calloc(kRingSize, sizeof(float)))),
      chunks_(65536),
      filtered_(kMaxPiece + 1),
      converted_(3 * kMaxStep + 4) {
    if (!ring_) throw std::bad_alloc();
}

void SttCaptureFeed::push(const float* samples, std::int32_t frames, std::uint64_t recordingId,
                          std::uint64_t position, std::uint64_t sessionTag, double time) noexcept {
    if (samples == nullptr || frames <= 0 || !running_.load(std::memory_order_acquire)) return;
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { count.fetch_sub(1, std::memory_order_acq_rel); }
    } leave{inFlight_};
    if (!running_.load(std::memory_order_acquire)) return;
    if (!convert_) {
        writeRing(samples, static_cast<std::uint32_t>(frames), recordingId, position, sessionTag, time);
        return;
    }
    for (std::int32_t f = 0; f < frames; f += kMaxStep) {
        const std::int32_t step = std::min(kMaxStep, frames - f);
        const std::uint64_t devicePos = position + static_cast<std::uint64_t>(f);
        if (recordingId != 0 && static_cast<std::int64_t>(devicePos) != expectedDevicePos_) {
            convertedPos_ = static_cast<std::uint64_t>(std::llround(static_cast<double>(devicePos) * 48000.0 / rate_));
            convertedCount_ = 0;
        }
        expectedDevicePos_ = recordingId != 0 ? static_cast<std::int64_t>(devicePos + static_cast<std::uint64_t>(step)) : -1;
        const std::size_t produced =
            CubicResampler::process(resampler_, samples + f, static_cast<std::size_t>(step), converted_.data());
        if (produced > 0) {
            writeRing(converted_.data(), static_cast<std::uint32_t>(produced), recordingId,
                      convertedPos_ + convertedCount_, sessionTag, time + f / rate_);
            convertedCount_ += produced;
        }
    }
}

void SttCaptureFeed::writeRing(const float* samples, std::uint32_t count, std::uint64_t recordingId,
                               std::uint64_t position, std::uint64_t sessionTag, double time) noexcept {
    for (std::uint32_t offset = 0; offset < count;) {
        const std::uint32_t length = std::min(kMaxPiece, count - offset);
        // A local copy keeps the filter state in registers: the output buffer could alias it.
        SttHighPass filter = highPass_;
        float* const filtered = filtered_.data();
        for (std::uint32_t i = 0; i < length; ++i) filtered[i] = filter.process(samples[offset + i]);
        highPass_ = filter;
        const std::uint32_t w = writeCounter_.load(std::memory_order_relaxed);
        const std::uint32_t r = readCounter_.load(std::memory_order_acquire);
        const std::uint32_t before = offset;
        offset += length;
        if (r - w + kRingSize < length) {
            overflows_.fetch_add(1, std::memory_order_release);
            continue;
        }
        SttChunk chunk{w, length, recordingId, recordingId != 0 ? position + before : w, sessionTag,
                       time + before / 48000.0};
        if (!chunks_.tryEnqueueNoAlloc(std::move(chunk))) {
            overflows_.fetch_add(1, std::memory_order_release);
            continue;
        }
        const std::uint32_t at = w & kRingMask;
        const std::uint32_t first = std::min(length, kRingSize - at);
        std::memcpy(ring_.get() + at, filtered_.data(), first * sizeof(float));
        if (first < length) std::memcpy(ring_.get(), filtered_.data() + first, (length - first) * sizeof(float));
        writeCounter_.store(w + length, std::memory_order_release);
    }
}

SttLiveTranscriber::SttLiveTranscriber(SttHost& host) : host_(host) {
    frame_.reserve(kFrame);
    utterance_.reserve(kMaxUtterance);
}

SttLiveTranscriber::~SttLiveTranscriber() { stop(); }

bool SttLiveTranscriber::start(double deviceRate) {
    stop();
    CubicResampler::State resampler;
    if (!configureSttResampler(resampler, deviceRate)) {
        qmlog::LogStream(qmlog::Error) << "[stt] microphone monitoring cannot convert " << deviceRate
                                       << " Hz to 48000 Hz; disabled";
        return false;
    }
    feed_.resampler_ = resampler;
    feed_.rate_ = deviceRate;
    feed_.convert_ = deviceRate != 48000.0;
    feed_.expectedDevicePos_ = -1;
    feed_.convertedPos_ = 0;
    feed_.convertedCount_ = 0;
    const SttStatus status = host_.statusSnapshot();
    if (status.state != SttState::loading && status.state != SttState::ready) {
        qmlog::LogStream line(qmlog::Error);
        line << "[stt] speech-to-text unavailable (" << sttStateName(status.state) << ")";
        if (!status.error.empty()) line << ": " << status.error;
        return false;
    }
    resetAnalysis();
    warnedNoModel_ = false;
    feed_.highPass_.reset();
    feed_.writeCounter_.store(0);
    feed_.readCounter_.store(0);
    feed_.overflows_.store(0);
    seenOverflows_ = 0;
    SttChunk drained;
    while (feed_.chunks_.tryDequeue(drained)) {
    }
    chunk_ = {};
    lastRecordingId_ = lastSessionId_ = expectedPos_ = 0;
    nextTime_ = 0;
    feed_.running_.store(true, std::memory_order_release);
    try {
        worker_ = std::thread([this] { runWorker(); });
    } catch (...) {
        stop();
        throw;
    }
    return true;
}

void SttLiveTranscriber::stop() {
    feed_.running_.exchange(false);
    while (feed_.inFlight_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
        worker_.join();
    }
    feed_.readCounter_.store(feed_.writeCounter_.load(std::memory_order_acquire), std::memory_order_release);
    resetAnalysis();
}

void SttLiveTranscriber::resetAnalysis() {
    decimator_.reset();
    frame_.clear();
    utterance_.clear();
    speech_ = silence_ = lastDecodeLength_ = 0;
    stabilizer_.reset();
    noiseFloor_ = 0.001;
}

void SttLiveTranscriber::runWorker() {
    try {
        while (feed_.running_.load(std::memory_order_acquire)) {
            const std::uint32_t overflows = feed_.overflows_.load(std::memory_order_acquire);
            if (overflows != seenOverflows_) {
                seenOverflows_ = overflows;
                feed_.readCounter_.store(feed_.writeCounter_.load(std::memory_order_acquire), std::memory_order_release);
                resetAnalysis();
                qmlog::write(qmlog::Error, "[stt] input backlog overflow; discarded pending utterance");
            }
            if (feed_.readCounter_.load(std::memory_order_relaxed) == feed_.writeCounter_.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (int i = 0; i < 4096 && feed_.running_.load(std::memory_order_relaxed); ++i) {
                if (feed_.readCounter_.load(std::memory_order_relaxed) ==
                        feed_.writeCounter_.load(std::memory_order_acquire) ||
                    !readSample()) {
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[stt] worker failed: " << e.what();
        feed_.running_.store(false);
    } catch (...) {
        qmlog::write(qmlog::Error, "[stt] worker failed");
        feed_.running_.store(false);
    }
}

bool SttLiveTranscriber::readSample() {
    const std::uint32_t r = feed_.readCounter_.load(std::memory_order_relaxed);
    while (static_cast<std::uint32_t>(r - chunk_.ringStart) >= chunk_.count) {
        if (!feed_.chunks_.tryDequeue(chunk_)) return false;
    }
    const std::uint32_t d = r - chunk_.ringStart;
    const std::uint64_t pos = chunk_.sourcePos + d;
    if (chunk_.recordingId != lastRecordingId_ || pos != expectedPos_ || chunk_.sessionId != lastSessionId_) {
        if (lastSessionId_ != 0 && lastSessionId_ == chunk_.sessionId) decodeUtterance(true);
        resetAnalysis();
        lastRecordingId_ = chunk_.recordingId;
        lastSessionId_ = chunk_.sessionId;
    }
    expectedPos_ = pos + 1;
    nextTime_ = chunk_.time + (d + 1) / 48000.0;
    const float sample = feed_.ring_.get()[r & kRingMask];
    feed_.readCounter_.store(r + 1, std::memory_order_release);
    float y = 0;
    if (decimator_.process(sample, y)) {
        frame_.push_back(y);
        if (frame_.size() == kFrame) {
            processFrame();
            frame_.clear();
        }
    }
    return true;
}

void SttLiveTranscriber::processFrame() {
    double sum = 0;
    for (float v : frame_) sum += static_cast<double>(v) * v;
    const double rms = std::sqrt(sum / kFrame);
    const double threshold = std::max(3 * noiseFloor_, 0.008);
    const bool speech = rms >= threshold;
    if (!speech) noiseFloor_ = 0.98 * noiseFloor_ + 0.02 * rms;
    if (utterance_.empty()) {
        if (!speech) return;
        uttRecordingId_ = lastRecordingId_;
        uttSessionId_ = lastSessionId_;
        uttStartTime_ = nextTime_ - 0.02;
        uttStartPos_ = expectedPos_ >= 960 ? expectedPos_ - 960 : 0;
    }
    utterance_.insert(utterance_.end(), frame_.begin(), frame_.end());
    if (speech) {
        speech_ += kFrame;
        silence_ = 0;
    } else {
        silence_ += kFrame;
    }
    const bool anchored = uttRecordingId_ != 0 || uttSessionId_ != 0;
    if (silence_ >= 8000 || utterance_.size() >= kMaxUtterance) {
        decodeUtterance(true);
    } else if (anchored && utterance_.size() - lastDecodeLength_ >= interimInterval_) {
        decodeUtterance(false);
    }
}

void SttLiveTranscriber::decodeUtterance(bool final) {
    const std::size_t n = utterance_.size();
    const bool anchored = uttRecordingId_ != 0 || uttSessionId_ != 0;
    const std::size_t w = anchored && n > kWindow ? n - kWindow : 0;
    const double duration = static_cast<double>(n) / 16000.0;
    lastDecodeLength_ = n;
    if (speech_ >= 1600 && feed_.running_.load(std::memory_order_acquire)) {
        const SttDecoderPtr decoder = host_.currentDecoder();
        if (!decoder) {
            if (!warnedNoModel_) {
                qmlog::write(qmlog::Error, "[stt] model not loaded yet; speech skipped until it is ready");
                warnedNoModel_ = true;
            }
        } else {
            SttResult result;
            bool ok = false;
            const auto t0 = std::chrono::steady_clock::now();
            try {
                ok = decoder->decode(utterance_.data() + w, n - w, result);
            } catch (const std::exception& e) {
                qmlog::LogStream(qmlog::Error) << "[stt] decoder threw: " << e.what();
            } catch (...) {
                qmlog::write(qmlog::Error, "[stt] decoder threw");
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (anchored) interimInterval_ = static_cast<std::size_t>(std::clamp(ms * 20.0, 8000.0, 32000.0));
            if (feed_.running_.load(std::memory_order_acquire)) {
                if (!ok) {
                    qmlog::write(qmlog::Error, "[stt] decode failed");
                } else {
                    std::vector<SttWord> words = buildSttWords(result.tokens, static_cast<double>(w) / 16000.0,
                                                               static_cast<double>(n - w) / 16000.0, 0.75f);
                    if (final) qmlog::LogStream(qmlog::Info) << "[stt] final: " << joinWordTexts(words);
                    SttPhrase phrase;
                    phrase.recordingId = uttRecordingId_;
                    phrase.sessionId = uttSessionId_;
                    phrase.startTime = uttStartTime_;
                    phrase.recordingPos = uttStartPos_;
                    if (anchored) {
                        phrase.words = stabilizer_.update(static_cast<double>(w) / 16000.0, duration, words, final);
                        phrase.anchored = 1;
                        phrase.isFinal = final ? 1 : 0;
                        phrase.committedUntil = stabilizer_.committedEnd();
                        phrase.spanStart = 0;
                        phrase.spanEnd = duration;
                    } else {
                        phrase.words = std::move(words);
                        phrase.isFinal = 1;
                        if (!phrase.words.empty()) {
                            phrase.spanStart = phrase.words.front().start;
                            phrase.spanEnd = phrase.words.back().end;
                        }
                    }
                    phrase.text = joinWordTexts(phrase.words);
                    if (anchored || !phrase.words.empty()) pushPhrase(std::move(phrase));
                }
            }
        }
    }
    if (final) {
        utterance_.clear();
        silence_ = speech_ = lastDecodeLength_ = 0;
        stabilizer_.reset();
    }
}

void SttLiveTranscriber::pushPhrase(SttPhrase&& phrase) {
    std::uint64_t removed = 0;
    {
        std::lock_guard lock(phraseMutex_);
        while (phrases_.size() > kMaxPhrases - 1) {
            auto victim = std::find_if(phrases_.begin(), phrases_.end(), [](const SttPhrase& p) { return p.isFinal == 0; });
            if (victim == phrases_.end()) victim = phrases_.begin();
            phrases_.erase(victim);
            ++removed;
        }
        phrases_.push_back(std::move(phrase));
    }
    phraseReady_.notify_all();
    if (removed > 0) {
        const std::uint64_t total = dropped_.fetch_add(removed) + removed;
        qmlog::LogStream(qmlog::Error) << "[stt] phrase queue full; dropped " << removed
                                       << " oldest realtime phrase(s), " << total << " dropped in total";
    }
}

bool SttLiveTranscriber::takePhrase(SttPhrase& out) {
    std::lock_guard lock(phraseMutex_);
    if (phrases_.empty()) return false;
    out = std::move(phrases_.front());
    phrases_.pop_front();
    return true;
}

bool SttLiveTranscriber::waitPhrase(SttPhrase& out, int timeoutMs) {
    std::unique_lock lock(phraseMutex_);
    if (!phraseReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !phrases_.empty(); })) {
        return false;
    }
    out = std::move(phrases_.front());
    phrases_.pop_front();
    return true;
}

}  // namespace daw
