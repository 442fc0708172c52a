// Clip render: one region of a source WAV rendered through a saved project's effect chains in a
// device-less engine, written as a 24-bit WAV, with a JSON report. The engine program's clip
// render mode calls it; the app talks to that mode through files only.

#include "base/durable_write.h"
#include "base/qm_export.h"
#include "core/offline_export.h"
#include "host/engine_handle.h"
#include "storage/export_writers.h"
#include "storage/project_file.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kExitOk = 0;
constexpr int32_t kExitFailed = 1;
constexpr int32_t kExitBadRequest = 2;
constexpr int32_t kExitCancelled = 6;

bool cancelRequested(const std::string& cancelPath) {
    if (cancelPath.empty()) return false;
    std::ifstream in(cancelPath, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("cancel") != std::string::npos;
}

// Watches the cancel file while the render runs and raises the flag when the app writes it.
class CancelWatch {
public:
    CancelWatch(std::string path, std::atomic<bool>& flag) : path_(std::move(path)), flag_(flag) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!done_) {
                if (cancelRequested(path_)) flag_.store(true);
                wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
            }
        });
    }
    ~CancelWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::string path_;
    std::atomic<bool>& flag_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

std::vector<daw::DawEngine::SlotEntry> slotsOf(const std::vector<daw::ProjectFxSlot>& chain) {
    std::vector<daw::DawEngine::SlotEntry> slots;
    for (const auto& fx : chain) {
        daw::DawEngine::SlotEntry e;
        e.vst3Path = fx.vst3Path;
        e.enabled = fx.enabled;
        e.hasInstance = true;
        e.state.assign(fx.state.begin(), fx.state.end());
        slots.push_back(std::move(e));
    }
    return slots;
}

// The track a request names: its index, its exact name, or "selected" (the project's armed
// track, else its first).
std::size_t chooseTrack(const daw::ProjectSnapshot& project, const std::string& name) {
    const auto& tracks = project.tracks;
    if (tracks.empty()) throw std::runtime_error("The project has no track to render through.");
    if (name.empty() || name == "selected") {
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].armed && !tracks[i].livestream) return i;
        return 0;
    }
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].name == name) return i;
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) && name.size() < 6) {
        const auto index = static_cast<std::size_t>(std::stoul(name));
        if (index < tracks.size()) return index;
    }
    throw std::runtime_error("The project has no track \"" + name + "\".");
}

struct Request {
    std::string project;
    std::string input;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string track;
    double tailMs = 0;
    int channels = 1;
    int sampleRate = 48000;
};

Request readRequest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    nlohmann::json r;
    if (in.is_open()) r = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!r.is_object() || r.value("schema", std::string()) != "veln.studio-clip-render" || !r.contains("version") ||
        r["version"] != 1)
        throw std::invalid_argument("The render request could not be read: " + path);
    Request q;
    try {
        q.project = r.value("project", std::string());
        q.input = r.at("input").get<std::string>();
        const auto& region = r.at("regionFrames");
        q.start = region.at(0).get<std::int64_t>();
        q.end = region.at(1).get<std::int64_t>();
        q.track = r.value("track", std::string("selected"));
        q.tailMs = r.value("tailMs", 0.0);
        const auto format = r.value("format", nlohmann::json::object());
        q.channels = format.value("channels", 1);
        q.sampleRate = format.value("sampleRate", 48000);
        const std::string sampleFormat = format.value("sampleFormat", std::string("pcm24"));
        if (sampleFormat != "pcm24") throw std::invalid_argument("Only 24-bit PCM output is rendered, not " + sampleFormat + ".");
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("The render request is incomplete: ") + e.what());
    }
    if (q.start < 0 || q.end <= q.start) throw std::invalid_argument("The render region is empty.");
    if (q.channels < 1 || q.channels > 2) throw std::invalid_argument("A clip renders to one or two channels.");
    if (q.sampleRate < 8000 || q.sampleRate > 384000) throw std::invalid_argument("The render sample rate is out of range.");
    if (!std::isfinite(q.tailMs) || q.tailMs < 0 || q.tailMs > 600000) throw std::invalid_argument("The render tail is out of range.");
    return q;
}

// The input's own sample rate (the region is given in its frames).
std::uint32_t sourceRateOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("The clip's audio could not be read: " + std::string(sf_strerror(nullptr)));
    sf_close(file);
    if (info.samplerate <= 0) throw std::runtime_error("The clip's audio has no sample rate: " + path);
    return static_cast<std::uint32_t>(info.samplerate);
}

}  // namespace

QM_EXPORT int32_t qm_engine_render_clip(const char* request_path, const char* out_path, const char* report_path,
                                         const char* cancel_path) {
    if (report_path == nullptr) return kExitBadRequest;
    const std::string reportPath = report_path;
    nlohmann::json report = {{"ok", false}};
    int32_t code = kExitFailed;
    std::atomic<bool> cancel{false};
    try {
        if (request_path == nullptr || out_path == nullptr) {
            code = kExitBadRequest;
            throw std::invalid_argument("The render command line needs --request and --out.");
        }
        const std::string cancelPath = cancel_path != nullptr ? cancel_path : "";
        if (cancelRequested(cancelPath)) cancel.store(true);
        if (cancel.load()) throw std::runtime_error("Export cancelled");
        Request request;
        try {
            request = readRequest(request_path);
        } catch (const std::invalid_argument& e) {
            code = kExitBadRequest;
            throw;
        }
        CancelWatch watch(cancelPath, cancel);

        daw::ProjectSnapshot project = daw::defaultSessionSettings();
        if (!request.project.empty()) {
            std::string error;
            if (!daw::ProjectFile::load(fs::u8path(request.project) / "project.dawproj", project, error))
                throw std::runtime_error("The project could not be read: " + error);
        }
        const std::size_t chosen = project.tracks.empty() ? 0 : chooseTrack(project, request.track);

        // One track playing the region through the chosen track's chain, routed like it is.
        const std::uint32_t sourceRate = sourceRateOf(request.input);
        daw::OfflineSnapshot snapshot;
        snapshot.sampleRate = request.sampleRate;
        snapshot.blockSize = 1024;
        daw::DawEngine::TrackEntry track;
        track.name = "Clip";
        daw::EngineClip clip;
        clip.sourcePath = request.input;
        clip.sourceOffset = static_cast<double>(request.start) / sourceRate;
        clip.duration = static_cast<double>(request.end - request.start) / sourceRate;
        track.clips.push_back(clip);
        if (!project.tracks.empty()) {
            const daw::ProjectTrack& source = project.tracks[chosen];
            track.slots = slotsOf(source.fxChain);
            track.bypassAll = source.bypassAll;
            track.busIndex = source.busIndex;
        }
        const std::size_t busCount = std::max<std::size_t>(1, project.buses.size());
        for (std::size_t i = 0; i < busCount; ++i) {
            daw::DawEngine::MixerRowEntry bus;
            bus.name = i < project.buses.size() ? project.buses[i] : "Master";
            if (i < project.busStrips.size()) {
                bus.slots = slotsOf(project.busStrips[i].fxChain);
                bus.bypassAll = project.busStrips[i].bypassAll;
                bus.gain = project.busStrips[i].gainLinear;
                bus.outputBusIndex = project.busStrips[i].busIndex;
            }
            snapshot.buses.push_back(std::move(bus));
        }
        if (track.busIndex >= busCount) track.busIndex = 0;
        snapshot.tracks.push_back(std::move(track));

        std::vector<float> stereo;
        std::vector<std::string> warnings;
        {
            daw::DawEngine offline(false);
            auto prefs = offline.recordingPreferences();
            prefs[7] = request.tailMs;
            offline.setRecordingPreferences(prefs);
            offline.setExportTranscriptEnabled(false);
            offline.loadOfflineSnapshot(snapshot, cancel);
            offline.exportAudio(stereo, [](const std::function<void()>& fn) { fn(); }, &warnings, cancel, {});
        }
        if (cancel.load()) throw std::runtime_error("Export cancelled");

        const std::uint64_t frames = stereo.size() / 2;
        std::vector<float> out;
        if (request.channels == 1) {
            out.resize(frames);
            for (std::uint64_t i = 0; i < frames; ++i) out[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        } else {
            out = std::move(stereo);
        }
        float peak = 0.0f;
        for (float s : out) peak = std::max(peak, std::fabs(s));
        std::string error;
        if (!daw::writeExportWav(fs::u8path(out_path), out.data(), frames, request.channels, request.sampleRate, error, &cancel))
            throw std::runtime_error(error.empty() ? "The rendered clip could not be written." : error);
        const bool tailTruncated =
            std::find(warnings.begin(), warnings.end(), "Export reached the Max FX Tail Length preference.") != warnings.end();
        report = {{"ok", true},
                  {"frames", frames},
                  {"peakDbfs", peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -200.0},
                  {"tailTruncated", tailTruncated},
                  {"warnings", warnings}};
        code = kExitOk;
    } catch (const std::exception& e) {
        const bool cancelled = cancel.load() || std::string(e.what()) == "Export cancelled";
        report = {{"ok", false}, {"error", cancelled ? std::string("The render was cancelled.") : std::string(e.what())}};
        if (cancelled) {
            report["errorCode"] = "cancelled";
            code = kExitCancelled;
        } else if (code == kExitOk) {
            code = kExitFailed;
        }
    }
    std::string error;
    if (!daw::writeFileAtomically(reportPath, report.dump(), error) && code == kExitOk) code = kExitFailed;
    return code;
}
