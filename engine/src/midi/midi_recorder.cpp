#include "midi/midi_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'Q', 'M', 'M', 'J', 'R', 'N', '0', '1'};
constexpr const char* kJournalName = "midi-take.journal";

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool validSysex(const uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 2 || length > 4096 || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7) return false;
    for (std::size_t i = 1; i + 1 < length; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

void commit(std::FILE* file) {
    std::fflush(file);
    ::fsync(::fileno(file));
}

template <class T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);  // the machine is little-endian, as the file is
}
template <class T>
T get(const uint8_t* at) {
    T value{};
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Journals kept aside by a take start, newest last (their names end in a sortable time stamp).
std::vector<fs::path> keptJournals(const std::string& folder) {
    std::vector<fs::path> kept;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(std::string(kJournalName) + ".", 0) == 0) kept.push_back(it->path());
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Journal

std::string MidiTakeJournal::path(const std::string& folder) { return (fs::path(folder) / kJournalName).string(); }

void MidiTakeJournal::open(MidiRecorder& r) {
    if (r.journal_ != nullptr) {
        commit(r.journal_);
        std::fclose(r.journal_);
        r.journal_ = nullptr;
    }
    if (r.journalDir_.empty()) return;
    std::error_code ec;
    fs::create_directories(r.journalDir_, ec);
    const std::string file = path(r.journalDir_);
    // A journal left by a crash is kept aside, never truncated: it may be the only copy of a take.
    if (fs::exists(file, ec)) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        std::string aside = file + "." + stamp;
        for (int n = 2; fs::exists(aside, ec); ++n) aside = file + "." + stamp + "-" + std::to_string(n);
        fs::rename(file, aside, ec);
        if (ec) return;  // the take runs without a journal rather than overwrite the old one
    }
    r.journal_ = std::fopen(file.c_str(), "wb");
    if (r.journal_ == nullptr) return;
    uint8_t header[64] = {};
    std::memcpy(header, kMagic, 8);
    put<int32_t>(header + 8, static_cast<int32_t>(r.sampleRate_));
    put<uint32_t>(header + 12, r.takeStart_.mergePasses != 0 ? 1u : 0u);
    put<uint64_t>(header + 16, r.armedTrackId_.load());
    put<int64_t>(header + 24, r.takeStartEngineTime_);
    put<double>(header + 32, r.takeStartSeconds_);
    put<double>(header + 40, r.takeStart_.loopStart);
    put<double>(header + 48, r.takeStart_.loopEnd);
    std::fwrite(header, 1, sizeof header, r.journal_);
    commit(r.journal_);
    r.lastCommitMs_ = monotonicMs();
}

void MidiTakeJournal::close(MidiRecorder& r, bool remove) {
    if (r.journal_ == nullptr) return;
    commit(r.journal_);
    std::fclose(r.journal_);
    r.journal_ = nullptr;
    if (remove && !r.journalDir_.empty()) {
        std::error_code ec;
        fs::remove(path(r.journalDir_), ec);
    }
}

void MidiRecorder::appendToJournal(std::size_t from) {
    if (journal_ == nullptr) return;
    for (std::size_t i = from; i < take_.size(); ++i) {
        const MidiRecordEvent& e = take_[i];
        std::fwrite(&e, 1, sizeof e, journal_);
        if (e.kind != 6) continue;
        const auto it = store_.find(e.sysexRef);
        const std::size_t blocks = (static_cast<std::size_t>(e.value) + 31) / 32;
        for (std::size_t b = 0; b < blocks; ++b) {
            uint8_t block[32] = {};
            if (it != store_.end() && b * 32 < it->second.size())
                std::memcpy(block, it->second.data() + b * 32, std::min<std::size_t>(32, it->second.size() - b * 32));
            std::fwrite(block, 1, sizeof block, journal_);
        }
    }
    std::fflush(journal_);
    const int64_t now = monotonicMs();
    if (now - lastCommitMs_ >= 1000) {
        ::fsync(::fileno(journal_));
        lastCommitMs_ = now;
    }
}

bool MidiTakeJournal::recover(MidiRecorder& recorder, const std::string& folder, EngineMidiClip& clip,
                              std::string& error) {
    std::string file = path(folder);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        const auto kept = keptJournals(folder);
        if (!kept.empty()) file = kept.back().string();
    }
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        error = "no journal";
        return false;
    }
    uint8_t header[64];
    if (std::fread(header, 1, sizeof header, in) != sizeof header || std::memcmp(header, kMagic, 8) != 0 ||
        get<int32_t>(header + 8) == 0) {
        std::fclose(in);
        error = "bad journal";
        return false;
    }
    std::vector<MidiRecordEvent> events;
    MidiSysexStore store;
    uint32_t nextId = 1;
    for (;;) {
        MidiRecordEvent e;
        if (std::fread(&e, 1, sizeof e, in) != sizeof e) break;
        if (e.kind == 6) {
            const std::size_t length = e.value;
            if (length < 2 || length > 4096) continue;
            std::vector<uint8_t> bytes;
            bool whole = true;
            for (std::size_t b = 0; b < (length + 31) / 32; ++b) {
                uint8_t block[32];
                if (std::fread(block, 1, sizeof block, in) != sizeof block) {
                    whole = false;
                    break;
                }
                bytes.insert(bytes.end(), block, block + std::min<std::size_t>(32, length - bytes.size()));
            }
            if (!whole) break;
            if (!validSysex(bytes.data(), bytes.size())) continue;
            store[nextId] = std::move(bytes);
            e.sysexRef = nextId++;
        }
        events.push_back(e);
    }
    std::fclose(in);
    MidiTakeParams params;
    params.sampleRate = get<int32_t>(header + 8);
    params.startEngineTime = get<int64_t>(header + 24);
    params.startSeconds = get<double>(header + 32);
    params.useTimelinePosition = 1;
    params.mergePasses = get<uint32_t>(header + 12) != 0 ? 1 : 0;
    params.loopStart = get<double>(header + 40);
    params.loopEnd = get<double>(header + 48);
    params.sysexStore = &store;
    EngineTempoMap tempo;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex_);
        tempo = recorder.tempo_;
    }
    buildTakeClip(events, tempo, params, clip);
    clip.track = get<uint64_t>(header + 16);
    return true;
}

bool MidiTakeJournal::clear(const std::string& folder) {
    std::error_code ec;
    bool ok = true;
    fs::remove(path(folder), ec);
    if (ec) ok = false;
    for (const auto& kept : keptJournals(folder)) {
        fs::remove(kept, ec);
        if (ec) ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Recorder

MidiRecorder::~MidiRecorder() { shutdown(); }

void MidiRecorder::setSampleRate(double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    sampleRate_ = rate > 0.0 ? rate : 48000.0;
}

void MidiRecorder::setTempoMap(const EngineTempoMap& map) {
    std::lock_guard<std::mutex> lock(mutex_);
    tempo_ = map;
}

void MidiRecorder::startDrainThread() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (drainThread_.joinable() || stop_) return;
    drainThread_ = std::thread([this] { drainThreadMain(); });
}

void MidiRecorder::shutdown() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (drainThread_.joinable() && drainThread_.get_id() != std::this_thread::get_id()) drainThread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // A take cut off here stays recoverable.
    MidiTakeJournal::close(*this, false);
}

void MidiRecorder::drainThreadMain() {
    std::unique_lock<std::mutex> wake(wakeMutex_);
    while (!stop_) {
        wake_.wait_for(wake, std::chrono::milliseconds(200));
        if (stop_) break;
        wake.unlock();
        drain();
        wake.lock();
    }
}

void MidiRecorder::push(const MidiRecordEvent& event) {
    const uint64_t write = writeCount_.load(std::memory_order_relaxed);
    if (write - readCount_.load(std::memory_order_acquire) >= kRingSize) {
        ringOverflow_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring_[write % kRingSize] = event;
    writeCount_.store(write + 1, std::memory_order_release);
}

void MidiRecorder::pushSysex(int64_t engineTime, int64_t timelinePos, const uint8_t* bytes, std::size_t length,
                             uint16_t source) {
    if (!validSysex(bytes, length)) {
        sysexRejected_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint64_t write = writeCount_.load(std::memory_order_relaxed);
    if (write - readCount_.load(std::memory_order_acquire) >= kRingSize) {
        ringOverflow_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (int slot = 0; slot < kSysexSlots; ++slot) {
        uint8_t expected = 0;
        if (!stagingClaim_[static_cast<std::size_t>(slot)].compare_exchange_strong(expected, 1)) continue;
        std::memcpy(staging_[static_cast<std::size_t>(slot)].data(), bytes, length);
        stagingLength_[static_cast<std::size_t>(slot)] = static_cast<uint16_t>(length);
        MidiRecordEvent e;
        e.engineTime = engineTime;
        e.timelinePos = timelinePos;
        e.kind = 6;
        e.value = static_cast<uint16_t>(length);
        e.source = source;
        e.sysexRef = static_cast<uint32_t>(slot);
        ring_[write % kRingSize] = e;
        writeCount_.store(write + 1, std::memory_order_release);
        return;
    }
    sysexDropped_.fetch_add(1, std::memory_order_relaxed);
}

bool MidiRecorder::adoptSysex(MidiRecordEvent& e) {
    if (e.sysexRef > 15) return false;
    const std::size_t slot = e.sysexRef;
    const uint16_t length = stagingLength_[slot];
    bool adopted = false;
    if (length < 2 || storeBytes_ + length > kStoreLimit) {
        sysexDropped_.fetch_add(1, std::memory_order_relaxed);
    } else {
        const uint32_t id = nextSysexId_++;
        store_[id].assign(staging_[slot].begin(), staging_[slot].begin() + length);
        storeBytes_ += length;
        e.sysexRef = id;
        adopted = true;
    }
    stagingClaim_[slot].store(0, std::memory_order_release);
    return adopted;
}

void MidiRecorder::pruneSysexStore() {
    std::set<uint32_t> used;
    for (const auto& e : retro_)
        if (e.kind == 6) used.insert(e.sysexRef);
    for (const auto& e : take_)
        if (e.kind == 6) used.insert(e.sysexRef);
    for (auto it = store_.begin(); it != store_.end();) {
        if (used.count(it->first) == 0) {
            storeBytes_ -= std::min<uint64_t>(storeBytes_, it->second.size());
            it = store_.erase(it);
        } else {
            ++it;
        }
    }
}

void MidiRecorder::drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    drainEvents();
}

void MidiRecorder::drainEvents() {
    const uint64_t read = readCount_.load(std::memory_order_relaxed);
    const uint64_t write = writeCount_.load(std::memory_order_acquire);
    if (read == write) return;
    const bool recording = recording_.load() != 0;
    const std::size_t takeBefore = take_.size();
    const bool retro = retroEnabled_.load() != 0;
    const auto window = static_cast<int64_t>(sampleRate_) * static_cast<int64_t>(retroSeconds_);
    bool adopted = false;
    for (uint64_t i = read; i != write; ++i) {
        MidiRecordEvent e = ring_[i % kRingSize];
        if (e.kind == 6) {
            if (!adoptSysex(e)) continue;
            adopted = true;
        }
        if (retro) {
            retro_.push_back(e);
            while (!retro_.empty() && (retro_.front().engineTime < e.engineTime - window || retro_.size() > 200000))
                retro_.pop_front();
        }
        if (recording) take_.push_back(e);
        if (stepInput_ && e.kind == 0 && e.data2 > 0 && stepNotes_.size() < 64)
            stepNotes_.push_back(StepNote{e.channel, e.data1, e.data2});
    }
    readCount_.store(write, std::memory_order_release);
    if (adopted && store_.size() > 64) pruneSysexStore();
    if (recording) appendToJournal(takeBefore);
}

void MidiRecorder::setStepInput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    stepInput_ = on;
    if (!on) stepNotes_.clear();
}

std::vector<MidiRecorder::StepNote> MidiRecorder::takeStepNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    drainEvents();
    std::vector<StepNote> notes;
    notes.swap(stepNotes_);
    return notes;
}

uint64_t MidiRecorder::arm(uint64_t trackId, bool on) {
    const uint64_t previous = armedTrackId_.exchange(on ? trackId : 0);
    armed_.store(on ? 1 : 0);
    return previous;
}

bool MidiRecorder::start(const MidiTakeStart& take, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_.load() == 0) {
        error = "no MIDI track is armed";
        return false;
    }
    if (recording_.load() != 0) {
        error = "already recording";
        return false;
    }
    drainEvents();
    take_.clear();
    takeStart_ = take;
    takeStartEngineTime_ = nowEngineTime_.load(std::memory_order_relaxed);
    const int64_t transport = transportPos_.load(std::memory_order_relaxed);
    takeStartSeconds_ = transport >= 0 ? static_cast<double>(transport) / sampleRate_ : take.startSeconds;
    if (take.loopStart < take.loopEnd) takeStartSeconds_ = take.loopStart;
    MidiTakeJournal::open(*this);
    recording_.store(1);
    return true;
}

bool MidiRecorder::stop(std::vector<EngineMidiClip>& clips, std::string& error) {
    clips.clear();
    std::vector<MidiRecordEvent> events;
    MidiSysexStore store;
    MidiTakeParams params;
    EngineTempoMap tempo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recording_.load() == 0) {
            error = "not recording";
            return false;
        }
        drainEvents();
        recording_.store(0);
        params.sampleRate = sampleRate_;
        params.startEngineTime = takeStartEngineTime_;
        params.startSeconds = takeStartSeconds_;
        params.useTimelinePosition = 1;
        params.mergePasses = takeStart_.mergePasses;
        params.loopStart = takeStart_.loopStart;
        params.loopEnd = takeStart_.loopEnd;
        params.passesAsTakes = takeStart_.passesAsTakes;
        params.punchIn = takeStart_.punchIn;
        params.punchOut = takeStart_.punchOut;
        params.sourceMask = takeStart_.sourceMask;
        params.stopEngineTime = nowEngineTime_.load(std::memory_order_relaxed);
        const int64_t transport = transportPos_.load(std::memory_order_relaxed);
        params.stopSeconds = transport >= 0 ? static_cast<double>(transport) / sampleRate_ : -1.0;
        events.swap(take_);
        for (const auto& e : events)
            if (e.kind == 6)
                if (const auto it = store_.find(e.sysexRef); it != store_.end()) store[it->first] = it->second;
        pruneSysexStore();
        MidiTakeJournal::close(*this, true);
        tempo = tempo_;
    }
    params.sysexStore = &store;
    const uint64_t track = armedTrackId_.load();
    const bool loop = params.loopEnd > params.loopStart;
    const int passes = loop ? countTakePasses(events, params) : 1;
    if (params.passesAsTakes != 0 && loop && passes >= 2) {
        const uint64_t takeId = static_cast<uint64_t>(params.startEngineTime) | 1u;
        for (int pass = 0; pass < passes; ++pass) {
            params.passIndex = pass;
            EngineMidiClip clip;
            buildTakeClip(events, tempo, params, clip);
            if (clip.notes.empty() && clip.ccLanes.empty() && clip.sysex.empty()) continue;
            clip.id = clips.size() + 1;
            clip.track = track;
            clip.take = takeId;
            clips.push_back(std::move(clip));
        }
    } else {
        EngineMidiClip clip;
        buildTakeClip(events, tempo, params, clip);
        clip.track = track;
        clips.push_back(std::move(clip));
    }
    return true;
}

bool MidiRecorder::retroCapture(double positionSeconds, EngineMidiClip& clip, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    drainEvents();
    if (retro_.empty()) {
        error = "nothing captured";
        return false;
    }
    const std::vector<MidiRecordEvent> events(retro_.begin(), retro_.end());
    MidiTakeParams params;
    params.sampleRate = sampleRate_;
    params.startEngineTime = events.front().engineTime;
    params.startSeconds = positionSeconds;
    params.stopEngineTime = std::max(nowEngineTime_.load(std::memory_order_relaxed), events.back().engineTime);
    params.sysexStore = &store_;
    buildTakeClip(events, tempo_, params, clip);
    clip.track = armedTrackId_.load();
    return true;
}

void MidiRecorder::setRetroSeconds(uint32_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    retroSeconds_ = seconds < 1 ? 0 : std::min<uint32_t>(seconds, 3600);
    retroEnabled_.store(seconds > 0 ? 1 : 0);
    if (retroSeconds_ == 0) {
        retro_.clear();
        pruneSysexStore();
    }
}

uint32_t MidiRecorder::retroSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return retroSeconds_;
}

std::size_t MidiRecorder::retroCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return retro_.size();
}

void MidiRecorder::setJournalDir(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    journalDir_ = folder;
}
