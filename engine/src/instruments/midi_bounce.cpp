// The offline MIDI bounce: the project's built-in instrument tracks rendered by a MIDI instrument
// node of its own, through the strip effect stage, into a dithered 16-bit stereo WAV file.

#include "instruments/midi_bounce.h"

#include "instruments/midi_instrument_node.h"
#include "midi/engine_midi_project.h"
#include "midi/track_schedule.h"
#include "storage/export_writers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

std::atomic<std::int32_t>& bounceProgressPermille() {
    static std::atomic<std::int32_t> permille{0};
    return permille;
}

std::atomic<bool>& bounceCancelRequested() {
    static std::atomic<bool> cancel{false};
    return cancel;
}

namespace {

constexpr std::int32_t kBlock = 512;
namespace fs = std::filesystem;

void appendLe32(std::string& text, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendLe16(std::string& text, std::uint16_t value) {
    text.push_back(static_cast<char>(value & 0xFF));
    text.push_back(static_cast<char>(value >> 8));
}

std::string wavHeader(std::uint32_t rate, std::uint64_t frames) {
    const auto dataBytes = static_cast<std::uint32_t>(frames * 4);
    std::string h = "RIFF";
    appendLe32(h, dataBytes + 36);
    h += "WAVEfmt ";
    appendLe32(h, 16);
    appendLe16(h, 1);
    appendLe16(h, 2);
    appendLe32(h, rate);
    appendLe32(h, rate * 4);
    appendLe16(h, 4);
    appendLe16(h, 16);
    h += "data";
    appendLe32(h, dataBytes);
    return h;
}

void sanitizeStereo(float* left, float* right, std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) {
        if (!std::isfinite(left[i])) left[i] = 0.0f;
        if (!std::isfinite(right[i])) right[i] = 0.0f;
    }
}

// One track: its pan and volume; otherwise unity.
void singleTrackGains(const EngineMidiProject& project, float& left, float& right) {
    left = right = 1.0f;
    if (project.tracks.size() != 1) return;
    const auto& track = project.tracks.front();
    const float p = std::isnan(track.pan) || track.pan < -1.0f ? -1.0f : std::min(track.pan, 1.0f);
    left = std::clamp(1.0f - p, 0.0f, 1.0f) * track.volume;
    right = std::clamp(1.0f + p, 0.0f, 1.0f) * track.volume;
}

double positiveOrZero(double value) { return std::isnan(value) || value <= 0.0 ? 0.0 : value; }

// The file under its temporary name beside the target; removed unless renamed over the target.
struct TempOutput {
    fs::path target, temp;
    std::FILE* file = nullptr;
    bool keep = false;
    ~TempOutput() {
        if (file != nullptr) std::fclose(file);
        if (!keep && !temp.empty()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
    }
};

void render(BounceResult& result, const BounceRequest& request) {
    const double rate = request.sampleRate;
    if (!(rate >= 8000.0 && rate <= 384000.0)) {
        result.error = "bad sample rate";
        return;
    }
    EngineMidiProject project;
    if (!EngineMidiProject::fromJson(request.projectText, project, result.error)) return;
    result.error.clear();
    // Every built-in track, ambient ones included, plays on the node's synthesisers.
    const auto events = scheduleTrackEvents(project, rate, ScheduleMode::builtin, nullptr, false, false, nullptr,
                                            nullptr, nullptr);
    if (events.empty()) {
        result.error = "the project has no notes to bounce";
        return;
    }
    std::int64_t lastEvent = 0;
    for (const auto& e : events) lastEvent = std::max(lastEvent, e.time);

    std::unique_ptr<quillmere::midi::BounceFxStage> stage;
    if (StripFx strip; StripFx::fromJson(request.projectText, strip))
        stage = StripFx::apply(strip, rate, kBlock, result.warnings, request.effectLoader);

    const double start = positiveOrZero(request.start);
    const double tail = positiveOrZero(request.tail);
    double fxTail = 0.0;
    if (stage) {
        const std::int64_t latency = stage->latency();
        fxTail = std::max(8.0, latency == -1 ? 10.0 : std::min(10.0, static_cast<double>(latency) / rate));
    }
    const double naturalEnd = static_cast<double>(lastEvent) / rate + tail + fxTail;
    double renderEnd = 0.0;
    if (request.end > start) {
        renderEnd = request.end;
    } else if (naturalEnd > start) {
        renderEnd = naturalEnd;
    } else {
        result.error = "nothing after the start position";
        return;
    }
    const auto frames = static_cast<std::int64_t>(std::ceil((std::min(renderEnd, start + 1200.0) - start) * rate));
    const std::int64_t compensation = stage ? stage->latencyCompensation() : 0;
    const std::int64_t total = frames + compensation;

    // On the heap: the caller-thread fallback of the large-stack runner has an ordinary stack.
    auto node = std::make_unique<MidiInstrumentNode>();
    node->setPreset(request.preset);
    node->skipAmbientTracks.store(false);
    node->prepare(rate, kBlock);
    std::string reason;
    if (!node->setProjectJson(request.projectText, reason)) {
        result.error = reason.empty() ? "invalid MIDI project" : reason;
        return;
    }
    float gainLeft = 1.0f, gainRight = 1.0f;
    singleTrackGains(project, gainLeft, gainRight);

    TempOutput out;
    out.target = fs::path(request.path);
    out.temp = out.target.parent_path() / ("." + out.target.filename().string() + ".part" + std::to_string(::getpid()));
    out.file = std::fopen(out.temp.c_str(), "wb");
    if (out.file == nullptr) {
        out.temp.clear();
        result.error = "cannot write " + request.path;
        return;
    }
    const auto header = wavHeader(static_cast<std::uint32_t>(std::llround(rate)), static_cast<std::uint64_t>(frames));
    bool ok = std::fwrite(header.data(), 1, header.size(), out.file) == header.size();
    const bool trimAllowed = !(request.end > start) && (tail > 0.0 || stage != nullptr);
    const auto lastEventRel = static_cast<std::int64_t>(std::ceil((static_cast<double>(lastEvent) / rate - start) * rate));

    std::array<float, kBlock> left{}, right{};
    std::array<float, kBlock * 2> interleaved{};
    std::array<std::uint8_t, kBlock * 4> pcm{};
    std::uint32_t dither = 0x9E3779B9u;
    float* outputs[2] = {left.data(), right.data()};
    std::int64_t done = 0, written = 0, lastAudible = 0;
    while (ok && done < total) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, total - done));
        const double blockTime = start + static_cast<double>(done) * (1.0 / rate);
        node->transportSeconds.store(blockTime);
        node->transportPlaying.store(true);
        node->transportIdle.store(false);
        node->isActive(false, n);
        node->process(daw::ChannelView{}, daw::ChannelView{outputs, 2}, n);
        if (stage) {
            sanitizeStereo(left.data(), right.data(), n);
            stage->process(left.data(), right.data(), n);
        }
        const auto skip = static_cast<std::int32_t>(std::clamp<std::int64_t>(compensation - done, 0, n));
        for (std::int32_t i = skip; i < n; ++i) {
            const float l = (std::isfinite(left[static_cast<std::size_t>(i)]) ? left[static_cast<std::size_t>(i)] : 0.0f) * gainLeft;
            const float r = (std::isfinite(right[static_cast<std::size_t>(i)]) ? right[static_cast<std::size_t>(i)] : 0.0f) * gainRight;
            if (std::max(std::fabs(l), std::fabs(r)) > 0.0001f) lastAudible = written + (i - skip);
            result.peak = std::max({result.peak, std::fabs(l), std::fabs(r)});
            interleaved[static_cast<std::size_t>(2 * (i - skip))] = l;
            interleaved[static_cast<std::size_t>(2 * (i - skip) + 1)] = r;
        }
        if (const std::int32_t kept = n - skip; kept > 0) {
            const auto count = static_cast<std::size_t>(kept) * 2;
            daw::floatToPcm16(interleaved.data(), count, pcm.data(), &dither);
            ok = std::fwrite(pcm.data(), 1, count * 2, out.file) == count * 2;
        }
        done += n;
        written += n - skip;
        bounceProgressPermille().store(static_cast<std::int32_t>(done * 1000 / std::max<std::int64_t>(total, 1)),
                                       std::memory_order_relaxed);
        if (bounceCancelRequested().load()) {
            result.cancelled = true;
            ok = false;
        }
    }
    if (stage) stage->collectWarnings(result.warnings);

    if (ok && trimAllowed) {
        const std::int64_t keep = std::min(std::max(lastAudible + static_cast<std::int64_t>(0.05 * rate), lastEventRel), written);
        if (keep > 0 && keep < written) {
            std::string sizes;
            appendLe32(sizes, static_cast<std::uint32_t>(keep * 4 + 36));
            std::string data;
            appendLe32(data, static_cast<std::uint32_t>(keep * 4));
            const bool rewritten = std::fflush(out.file) == 0 && std::fseek(out.file, 4, SEEK_SET) == 0 &&
                                   std::fwrite(sizes.data(), 1, 4, out.file) == 4 &&
                                   std::fseek(out.file, 40, SEEK_SET) == 0 &&
                                   std::fwrite(data.data(), 1, 4, out.file) == 4 && std::fflush(out.file) == 0;
            if (rewritten && ::ftruncate(::fileno(out.file), static_cast<off_t>(keep * 4 + 44)) == 0) written = keep;
        }
    }
    const bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    if (result.cancelled) {
        result.error = "cancelled";
        return;
    }
    std::error_code renamed;
    if (ok && closed) fs::rename(out.temp, out.target, renamed);
    if (!ok || !closed || renamed) {
        result.error = "write failed: " + request.path;
        return;
    }
    out.keep = true;
    result.ok = true;
    result.frames = written;
    result.seconds = static_cast<double>(written) / rate;
}

}  // namespace

void bounceMidiProjectToWav(BounceResult& result, const BounceRequest& request) {
    static std::mutex oneBounceAtATime;
    std::lock_guard<std::mutex> lock(oneBounceAtATime);
    result = BounceResult{};
    render(result, request);
}
