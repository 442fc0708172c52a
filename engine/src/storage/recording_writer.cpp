#include "storage/recording_writer.h"

#include "base/durable_write.h"
#include "storage/take_paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace daw {
namespace {

void putLE(unsigned char* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putSizes(unsigned char* p, std::uint32_t channels, std::uint64_t frames) {
    const std::uint64_t dataSize = frames * channels * 4;
    putLE(p, dataSize + 72, 8);
    putLE(p + 8, dataSize, 8);
    putLE(p + 16, frames, 8);
}

constexpr double kHalfPi = 1.57079632679489661923;

}  // namespace

void buildRf64Header(unsigned char* h, std::uint32_t sampleRate, std::uint32_t channels, std::uint64_t frames) {
    std::memcpy(h, "RF64", 4);
    putLE(h + 4, 0xFFFFFFFFu, 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "ds64", 4);
    putLE(h + 16, 28, 4);
    putSizes(h + 20, channels, frames);
    putLE(h + 44, 0, 4);
    std::memcpy(h + 48, "fmt ", 4);
    putLE(h + 52, 16, 4);
    putLE(h + 56, 3, 2);
    putLE(h + 58, channels, 2);
    putLE(h + 60, sampleRate, 4);
    putLE(h + 64, static_cast<std::uint64_t>(channels) * sampleRate * 4, 4);
    putLE(h + 68, channels * 4, 2);
    putLE(h + 70, 32, 2);
    std::memcpy(h + 72, "data", 4);
    putLE(h + 76, 0xFFFFFFFFu, 4);
}

// ---------------------------------------------------------------------------------------
// Rf64Writer

Rf64Writer::~Rf64Writer() { close(); }

bool Rf64Writer::open(const fs::path& path, std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t seconds) {
    close();
    if (sampleRate < 1 || sampleRate > kMaxTakeSampleRate || channels < 1 || channels > kMaxTakeChannels ||
        seconds < 1 || seconds > 10) {
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    diskRing_.assign(static_cast<std::size_t>(sampleRate) * channels * seconds, 0.0f);
    readPosition_.store(0);
    writePosition_.store(0);
    durableFrames_.store(0);
    writeError_.store(false);
    overflow_.store(false);
    stopRequested_.store(false);
    flushRequested_.store(false);
    framesWritten_ = 0;

    // Exclusive create: a take never overwrites an existing file, nor follows a link.
    fd_ = createExclusive(path, 0644);
    if (fd_ < 0) {
        stopRequested_.store(true);
        return false;
    }
    writeHeader();
    if (!commit() || writeError_.load() || syncParentFolder(path) != 0) {
        ::close(fd_);
        fd_ = -1;
        stopRequested_.store(true);
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void Rf64Writer::writeHeader() {
    unsigned char header[kRf64HeaderBytes];
    buildRf64Header(header, sampleRate_, channels_, 0);
    if (writeAll(fd_, header, sizeof header) != 0) writeError_.store(true);
}

void Rf64Writer::writeLE(std::uint64_t value, int byteCount) {
    unsigned char bytes[8];
    putLE(bytes, value, byteCount);
    if (writeAll(fd_, bytes, static_cast<std::size_t>(byteCount)) != 0) writeError_.store(true);
}

bool Rf64Writer::commit() {
    // No user-space buffer sits in front of the descriptor; fdatasync puts the data and the
    // file size on disk.
    if (::fdatasync(fd_) != 0) {
        writeError_.store(true);
        return false;
    }
    return true;
}

void Rf64Writer::updateSizes() {
    // All three sizes go out in one positioned write, so they always change together and
    // the append position of the sample data is never moved.
    unsigned char sizes[24];
    putSizes(sizes, channels_, framesWritten_);
    ssize_t n;
    do {
        n = ::pwrite(fd_, sizes, sizeof sizes, 20);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof sizes)) {
        writeError_.store(true);
        return;
    }
    // Only frames whose write completed are counted, so after a failed write the frames before
    // it are still declared and made durable here.
    if (commit()) durableFrames_.store(framesWritten_, std::memory_order_release);
}

bool Rf64Writer::push(const float* samples, std::uint64_t frames) noexcept {
    if (writeError_.load(std::memory_order_relaxed) || overflow_.load(std::memory_order_relaxed) ||
        stopRequested_.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::uint64_t capacity = diskRing_.size();
    const std::uint64_t count = frames * channels_;
    const std::uint64_t write = writePosition_.load(std::memory_order_relaxed);
    const std::uint64_t read = readPosition_.load(std::memory_order_acquire);
    if (frames > capacity / channels_ || (frames > 0 && samples == nullptr) || capacity - (write - read) < count) {
        overflow_.store(true, std::memory_order_release);
        return false;
    }
    const std::uint64_t start = write % capacity;
    const std::uint64_t first = std::min(count, capacity - start);
    std::memcpy(diskRing_.data() + start, samples, first * sizeof(float));
    if (first < count) std::memcpy(diskRing_.data(), samples + first, (count - first) * sizeof(float));
    writePosition_.store(write + count, std::memory_order_release);
    return true;
}

void Rf64Writer::run() {
    // Takes started together would otherwise all sync at the same moments, and many syncs at
    // once cost the system far more than the same syncs spread out: each take's first
    // checkpoint comes up to one period earlier, by a share of the period that differs between
    // consecutive takes. Later checkpoints follow every period as usual.
    static std::atomic<unsigned> takesStarted{0};
    constexpr unsigned kCheckpointPhases = 16;
    const unsigned phase = takesStarted.fetch_add(1, std::memory_order_relaxed) % kCheckpointPhases;
    auto syncDeadline = std::chrono::steady_clock::now() + syncPeriod_ - syncPeriod_ * phase / kCheckpointPhases;
    for (;;) {
        // The stop is read before the ring: every push that ended before the stop was asked
        // for is drained below.
        const bool stopping = stopRequested_.load(std::memory_order_acquire);
        const bool flush = flushRequested_.exchange(false, std::memory_order_acq_rel);
        const bool syncDue = std::chrono::steady_clock::now() >= syncDeadline;
        // A checkpoint declares every frame appended so far, so it first takes the part chunk.
        if (!drain(stopping || flush || syncDue)) {
            writeError_.store(true);
            break;
        }
        if (syncDue) {
            updateSizes();
            syncDeadline = std::chrono::steady_clock::now() + syncPeriod_;
        }
        if (stopping) break;
        waitForChunk(syncDeadline);
    }
    updateSizes();
}

bool Rf64Writer::drain(bool everything) {
    const std::uint64_t capacity = diskRing_.size();
    const std::uint64_t chunkSamples = stagingChunkFrames() * channels_;
    for (;;) {
        const std::uint64_t read = readPosition_.load(std::memory_order_relaxed);
        const std::uint64_t write = writePosition_.load(std::memory_order_acquire);
        const std::uint64_t available = std::min(write - read, chunkSamples);
        if (available == 0 || (available < chunkSamples && !everything)) return true;
        const std::uint64_t start = read % capacity;
        const std::uint64_t first = std::min(available, capacity - start);
        // The chunk goes to the file straight from the ring (in two writes where it wraps); its
        // room is given back to the audio thread only once the file has it.
        if (writeAll(fd_, diskRing_.data() + start, first * sizeof(float)) != 0) return false;
        if (first < available && writeAll(fd_, diskRing_.data(), (available - first) * sizeof(float)) != 0) return false;
        readPosition_.store(read + available, std::memory_order_release);
        framesWritten_ += available / channels_;
    }
}

void Rf64Writer::waitForChunk(std::chrono::steady_clock::time_point checkpoint) {
    using namespace std::chrono;
    const std::uint64_t chunk = stagingChunkFrames();
    const std::uint64_t missing = chunk - std::min(chunk, pendingFrames());
    // The frames still missing arrive at the stream's rate; a little slack lets the audio
    // thread's last block of the chunk land, so one wake usually finds the whole chunk. A pause
    // stops the stream, so the wait never exceeds one chunk period and a flush is seen by then.
    constexpr auto kSlack = milliseconds(5);
    const auto wait = std::min<nanoseconds>(nanoseconds(missing * 1000000000ull / sampleRate_) + kSlack,
                                            duration_cast<nanoseconds>(kStagingChunkPeriod));
    const auto until = std::min(steady_clock::now() + wait, checkpoint);
    std::unique_lock lock(wakeMutex_);
    wake_.wait_until(lock, until, [this] { return stopRequested_.load(std::memory_order_acquire); });
}

void Rf64Writer::close() {
    {
        // Stored under the lock the writer thread waits with, so the wake cannot be missed.
        std::lock_guard lock(wakeMutex_);
        stopRequested_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Joining itself would deadlock; the thread ends on its own once stopped.
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0) writeError_.store(true);
        fd_ = -1;
    }
}

// ---------------------------------------------------------------------------------------
// RecordingWriter

// The audio thread keeps the timeline to itself and, after each change, stores a copy here word
// by word through atomics, inside a sequence count that is odd while it stores. A reader copies
// the words and keeps its copy only when the count was even before and unchanged after, so it
// never sees half of a change. The stores are releases and the loads acquisitions: a reader that
// sees any word of a newer change also sees the count that change made odd.
class RecordingWriter::PublishedTimeline {
public:
    PublishedTimeline() : regions_(new std::atomic<std::uint64_t>[2 * kTakeRegionCapacity * kRegionWords]()) {}

    // One writer at a time: the audio thread, or the control thread before recording runs.
    void beginStore() noexcept {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void endStore() noexcept {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    void setHeader(int word, std::uint64_t value) noexcept { header_[word].store(value, std::memory_order_release); }
    // Region i of the timeline (snapshot false) or of the pause snapshot.
    void setRegion(bool snapshot, std::size_t i, const TakeRegion& r) noexcept {
        std::atomic<std::uint64_t>* w = regions_.get() + ((snapshot ? kTakeRegionCapacity : 0) + i) * kRegionWords;
        const std::uint64_t words[kRegionWords] = {r.srcStart, r.srcEnd, r.timelineStart, r.fadeIn, r.fadeOut, r.hidden ? 1u : 0u};
        for (std::size_t k = 0; k < kRegionWords; ++k) w[k].store(words[k], std::memory_order_release);
    }

    TakeTimeline read() const {
        TakeTimeline copy;
        copy.regions.reserve(kTakeRegionCapacity);
        copy.snapshot.regions.reserve(kTakeRegionCapacity);
        for (;;) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) {
                std::this_thread::yield();
                continue;
            }
            readRegions(false, header(kCount), copy.regions);
            copy.recordedFrames = header(kRecorded);
            copy.cursor = header(kCursor);
            copy.paused = header(kPaused) != 0;
            readRegions(true, header(kSnapCount), copy.snapshot.regions);
            copy.snapshot.recordedFrames = header(kSnapRecorded);
            copy.snapshot.cursor = header(kSnapCursor);
            copy.snapshot.end = header(kSnapEnd);
            copy.snapshot.valid = header(kSnapValid) != 0;
            if (sequence_.load(std::memory_order_relaxed) == before) return copy;
        }
    }

    enum Word { kCount, kRecorded, kCursor, kPaused, kSnapCount, kSnapRecorded, kSnapCursor, kSnapEnd, kSnapValid, kWords };

private:
    static constexpr std::size_t kRegionWords = 6;

    std::uint64_t header(int word) const { return header_[word].load(std::memory_order_acquire); }
    void readRegions(bool snapshot, std::uint64_t count, std::vector<TakeRegion>& out) const {
        out.resize(std::min<std::uint64_t>(count, kTakeRegionCapacity));
        const std::atomic<std::uint64_t>* w = regions_.get() + (snapshot ? kTakeRegionCapacity : 0) * kRegionWords;
        for (TakeRegion& r : out) {
            r.srcStart = w[0].load(std::memory_order_acquire);
            r.srcEnd = w[1].load(std::memory_order_acquire);
            r.timelineStart = w[2].load(std::memory_order_acquire);
            r.fadeIn = w[3].load(std::memory_order_acquire);
            r.fadeOut = w[4].load(std::memory_order_acquire);
            r.hidden = w[5].load(std::memory_order_acquire) != 0;
            w += kRegionWords;
        }
    }

    std::atomic<std::uint32_t> sequence_{0};
    std::array<std::atomic<std::uint64_t>, kWords> header_{};
    std::unique_ptr<std::atomic<std::uint64_t>[]> regions_;
};

RecordingWriter::RecordingWriter() : published_(std::make_unique<PublishedTimeline>()) {}

void RecordingWriter::publish(bool allRegions) noexcept {
    using P = PublishedTimeline;
    PublishedTimeline& p = *published_;
    p.beginStore();
    p.setHeader(P::kCount, regions_.size());
    p.setHeader(P::kRecorded, recordedFrames_);
    p.setHeader(P::kCursor, cursor_);
    p.setHeader(P::kPaused, paused_ ? 1 : 0);
    p.setHeader(P::kSnapCount, snapshot_.regions.size());
    p.setHeader(P::kSnapRecorded, snapshot_.recordedFrames);
    p.setHeader(P::kSnapCursor, snapshot_.cursor);
    p.setHeader(P::kSnapEnd, snapshot_.end);
    p.setHeader(P::kSnapValid, snapshot_.valid ? 1 : 0);
    const std::size_t from = allRegions || regions_.empty() ? 0 : regions_.size() - 1;
    for (std::size_t i = from; i < regions_.size(); ++i) p.setRegion(false, i, regions_[i]);
    if (allRegions) {
        for (std::size_t i = 0; i < snapshot_.regions.size(); ++i) p.setRegion(true, i, snapshot_.regions[i]);
    }
    p.endStore();
}

RecordingWriter::~RecordingWriter() { closeFile(); }

bool RecordingWriter::init(const std::string& takesFolder, const std::string& stem, const std::string& label,
                           int channels, std::uint32_t sampleRate) {
    const std::size_t frames = static_cast<std::size_t>(sampleRate) * 10;
    if (channels >= 1 && channels <= static_cast<int>(kMaxTakeChannels) && sampleRate >= 1 &&
        sampleRate <= kMaxTakeSampleRate) {
        playbackBuffer_.assign(frames * static_cast<std::size_t>(channels), 0.0f);
    } else {
        playbackBuffer_.clear();
    }
    prerenderStart_ = totalEnd_ = prerenderedEnd_ = 0;
    const fs::path path = scanTakeFolders(takesFolder, stem, label);
    return begin(path, sampleRate, channels < 0 ? 0u : static_cast<std::uint32_t>(channels));
}

bool RecordingWriter::begin(const fs::path& path, std::uint32_t sampleRate, std::uint32_t channels) {
    closeFile();
    // The region lists are filled to their capacity once and emptied again, so every page
    // under them is touched here and never faulted in by the audio thread's pause or resume.
    regions_.assign(kTakeRegionCapacity, TakeRegion{});
    regions_.clear();
    regions_.push_back(TakeRegion{});
    recordedFrames_ = 0;
    cursor_ = 0;
    paused_ = false;
    snapshot_ = TakeSnapshot{};
    snapshot_.regions.assign(kTakeRegionCapacity, TakeRegion{});
    snapshot_.regions.clear();
    publish(true);

    path_ = path;
    sampleRate_ = sampleRate;
    channels_ = channels;
    if (sampleRate == 0 || sampleRate > kMaxTakeSampleRate || channels == 0 || channels > kMaxTakeChannels) {
        failed_.store(true);
        return false;
    }
    memoryRing_.assign(static_cast<std::size_t>(sampleRate) * channels * 10, 0.0f);
    const bool ok = disk_.open(path, sampleRate, channels, 10);
    failed_.store(!ok);
    return ok;
}

void RecordingWriter::closeFile() { disk_.close(); }

bool RecordingWriter::finish() {
    closeFile();
    return !failed_.load() && !disk_.writeError() && !disk_.overflow();
}

void RecordingWriter::append(const float* samples, std::uint64_t frames) noexcept {
    if (failed_.load(std::memory_order_relaxed) || !disk_.push(samples, frames)) {
        failed_.store(true, std::memory_order_release);
        return;
    }
    const std::uint64_t capacity = memoryRing_.size();
    const std::uint64_t count = frames * channels_;
    if (capacity > 0 && count > 0) {
        const std::uint64_t start = (recordedFrames_ * channels_) % capacity;
        const std::uint64_t first = std::min(count, capacity - start);
        std::memcpy(memoryRing_.data() + start, samples, first * sizeof(float));
        if (first < count) std::memcpy(memoryRing_.data(), samples + first, (count - first) * sizeof(float));
    }
    recordedFrames_ += frames;
    regions_.back().srcEnd = recordedFrames_;
    publish(false);
}

bool RecordingWriter::resume(double crossfadeSeconds) noexcept {
    if (!std::isfinite(crossfadeSeconds) || crossfadeSeconds < 0.0 || crossfadeSeconds > 10.0) return false;
    const auto fade = static_cast<std::uint64_t>(std::llround(sampleRate_ * crossfadeSeconds));
    if (!paused_) return !failed_.load();
    if (regions_.size() >= regions_.capacity() || regions_.size() >= kTakeRegionCapacity) {
        failed_.store(true);
        return false;
    }
    std::uint64_t c = 0;
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        if (!it->hidden && it->length() > 0 && it->timelineEnd() == cursor_) {
            c = std::min(it->length(), fade);
            it->fadeOut = c;
            break;
        }
    }
    regions_.push_back(TakeRegion{recordedFrames_, recordedFrames_, cursor_ - c, c, 0, false});
    paused_ = false;
    publish(true);
    return !failed_.load();
}

void RecordingWriter::pause() noexcept {
    if (paused_) return;
    if (regions_.size() + 2 > kTakeRegionCapacity || regions_.empty()) {
        failed_.store(true);
        return;
    }
    snapshot_.regions.assign(regions_.begin(), regions_.end());
    snapshot_.recordedFrames = recordedFrames_;
    snapshot_.cursor = cursor_;
    snapshot_.end = regions_.back().timelineEnd();
    snapshot_.valid = true;
    TakeRegion& last = regions_.back();
    if (cursor_ < last.timelineEnd()) {
        TakeRegion rest = last;
        rest.hidden = true;
        if (cursor_ > last.timelineStart + last.fadeIn) {
            const std::uint64_t keep = cursor_ - last.timelineStart;
            rest.srcStart = last.srcStart + keep;
            rest.timelineStart = cursor_;
            rest.fadeIn = 0;
            last.srcEnd = last.srcStart + keep;
        } else {
            last.srcEnd = last.srcStart;
        }
        regions_.push_back(rest);
    } else {
        regions_.push_back(TakeRegion{recordedFrames_, recordedFrames_, cursor_, 0, 0, true});
    }
    for (auto& r : regions_) {
        if (!r.hidden && r.timelineEnd() == cursor_) r.fadeOut = 0;
    }
    paused_ = true;
    publish(true);
    disk_.requestFlush();
}

bool RecordingWriter::restore() noexcept {
    if (paused_ || !snapshot_.valid || snapshot_.regions.size() + 2 > kTakeRegionCapacity) return false;
    regions_.assign(snapshot_.regions.begin(), snapshot_.regions.end());
    regions_.push_back(TakeRegion{snapshot_.recordedFrames, recordedFrames_, snapshot_.end, 0, 0, true});
    regions_.push_back(TakeRegion{recordedFrames_, recordedFrames_, snapshot_.end, 0, 0, false});
    cursor_ = snapshot_.cursor;
    snapshot_.regions.clear();
    snapshot_.valid = false;
    publish(true);
    return true;
}

void RecordingWriter::holdUntil(std::uint64_t frame) noexcept {
    if (!paused_ || frame <= cursor_) return;
    cursor_ = frame;
    publish(false);
}

void RecordingWriter::render(std::uint64_t position, float* out, std::uint64_t frames) const noexcept {
    const std::uint32_t ch = channels_;
    std::fill(out, out + frames * ch, 0.0f);
    if (ch == 0 || memoryRing_.empty()) return;
    const std::uint64_t capacity = memoryRing_.size();
    const std::uint64_t windowStart = recordedFrames_ - std::min<std::uint64_t>(recordedFrames_, capacity / ch);
    for (const TakeRegion& r : regions_) {
        if (r.hidden) continue;
        const std::uint64_t end = r.timelineEnd();
        const std::uint64_t from = std::max(position, r.timelineStart);
        const std::uint64_t to = std::min(position + frames, end);
        for (std::uint64_t f = from; f < to; ++f) {
            const std::uint64_t source = r.srcStart + (f - r.timelineStart);
            if (source < windowStart || source >= recordedFrames_) continue;
            double gain = 1.0;
            const std::uint64_t offset = f - r.timelineStart;
            if (r.fadeIn > 0 && offset < r.fadeIn) gain = std::sin(offset * kHalfPi / r.fadeIn);
            const std::uint64_t remaining = end - f;
            if (r.fadeOut > 0 && remaining < r.fadeOut) gain *= std::sin(remaining * kHalfPi / r.fadeOut);
            const float g = static_cast<float>(gain);
            const float* in = memoryRing_.data() + (source * ch) % capacity;
            float* o = out + (f - position) * ch;
            for (std::uint32_t c = 0; c < ch; ++c) o[c] += g * in[c];
        }
    }
}

void RecordingWriter::read(std::uint64_t position, float* out, std::uint64_t frames) const noexcept {
    if (!paused_) {
        render(position, out, frames);
        return;
    }
    const std::uint32_t ch = channels_;
    std::fill(out, out + frames * ch, 0.0f);
    const std::uint64_t end = position + frames;
    const std::uint64_t copyFrom = std::max(position, prerenderStart_);
    const std::uint64_t copyTo = std::min(end, prerenderedEnd_);
    if (copyFrom < copyTo) {
        std::memcpy(out + (copyFrom - position) * ch, playbackBuffer_.data() + (copyFrom - prerenderStart_) * ch,
                    (copyTo - copyFrom) * ch * sizeof(float));
    }
    const std::uint64_t liveFrom = std::max(position, prerenderedEnd_);
    const std::uint64_t liveTo = std::min(end, totalEnd_);
    if (liveFrom < liveTo) render(liveFrom, out + (liveFrom - position) * ch, liveTo - liveFrom);
}

void RecordingWriter::prerender(std::uint64_t budget) noexcept {
    if (prerenderedEnd_ >= totalEnd_ || budget == 0 || channels_ == 0) return;
    const std::uint64_t capacityFrames = playbackBuffer_.size() / channels_;
    const std::uint64_t used = prerenderedEnd_ - prerenderStart_;
    if (used >= capacityFrames) return;
    const std::uint64_t n = std::min({totalEnd_ - prerenderedEnd_, budget, capacityFrames - used});
    render(prerenderedEnd_, playbackBuffer_.data() + used * channels_, n);
    prerenderedEnd_ += n;
}

void RecordingWriter::preparePlayback() noexcept {
    if (paused_ || regions_.empty() || channels_ == 0) return;
    totalEnd_ = regions_.back().timelineEnd();
    const std::uint64_t capacityFrames = playbackBuffer_.size() / channels_;
    prerenderStart_ = prerenderedEnd_ = totalEnd_ - std::min(totalEnd_, capacityFrames);
    cursor_ = totalEnd_;
    publish(false);
}

TakeTimeline RecordingWriter::timeline() const { return published_->read(); }

TakeRecord RecordingWriter::takeRecord(double startSeconds, const std::vector<TakePoint>& volumePoints,
                                       const std::vector<TakePoint>& panPoints) const {
    TakeRecord record;
    record.path = path_.string();
    record.sampleRate = sampleRate_;
    record.channels = channels_;
    record.durableFrames = disk_.durableFrames();
    record.startSeconds = startSeconds;
    record.timeline = timeline();
    record.volumePoints = volumePoints;
    record.panPoints = panPoints;
    return record;
}

}  // namespace daw
