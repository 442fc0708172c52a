#include "storage/foley_source_take_store.h"

#include "base/durable_write.h"
#include "storage/project_document.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace daw {
namespace {

constexpr const char* kSchema = "quillmere.foley-source-takes";

bool validId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == ':';
        if (!ok) return false;
    }
    return true;
}

bool validRecord(const fs::path& folder, const FoleySourceTakeRecord& r) {
    return r.handle != 0 && validId(r.taskId) && validId(r.slotId) && r.sampleRate >= 1 && r.sampleRate <= 384000 &&
           r.channels >= 1 && r.channels <= 8 && r.batchCount <= 12 && r.captureStyle <= 1 &&
           r.segmentationPreset <= 3 && isContainedRelativePath(folder, r.file);
}

std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool isContainedRelativePath(const fs::path& takesFolder, const fs::path& path) {
    if (path.empty() || path.is_absolute()) return false;
    for (const auto& element : path.lexically_normal()) {
        if (element == "..") return false;
    }
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(takesFolder, ec);
    if (ec) return false;
    const fs::path full = fs::weakly_canonical(takesFolder / path, ec);
    if (ec) return false;
    const fs::path relative = full.lexically_relative(base);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

FoleySourceTakeStore::FoleySourceTakeStore(fs::path takesFolder)
    : takesFolder_(std::move(takesFolder)), metadataPath_(takesFolder_ / "foley_source_takes.json") {}

bool FoleySourceTakeStore::save(const std::vector<FoleySourceTakeRecord>& records, std::string& error) const {
    json document = {{"schema", kSchema}, {"version", 1}, {"takes", json::array()}};
    for (const auto& r : records) {
        if (!validRecord(takesFolder_, r)) {
            error = "Foley source metadata is invalid";
            return false;
        }
        document["takes"].push_back(json{{"handle", r.handle},
                                         {"taskId", r.taskId},
                                         {"slotId", r.slotId},
                                         {"sampleRate", r.sampleRate},
                                         {"channels", r.channels},
                                         {"batchCount", r.batchCount},
                                         {"captureStyle", r.captureStyle},
                                         {"segmentationPreset", r.segmentationPreset},
                                         {"durableFrames", r.durableFrames},
                                         {"recordingGeneration", r.recordingGeneration},
                                         {"complete", r.complete},
                                         {"file", r.file.string()}});
    }
    std::error_code ec;
    fs::create_directories(takesFolder_, ec);
    if (ec) {
        error = "Could not create private Foley source directory: " + ec.message();
        return false;
    }
    std::string text;
    try {
        text = dumpDocument(document);
    } catch (const json::exception&) {
        // A file name that is not valid UTF-8 cannot be written into the JSON file.
        error = "Foley source metadata is invalid";
        return false;
    }
    return writeFileAtomically(metadataPath_, text, error);
}

bool FoleySourceTakeStore::load(std::vector<FoleySourceTakeRecord>& records, std::string& error) const {
    records.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(metadataPath_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
    if (!fs::exists(st)) return true;
    std::ifstream in(metadataPath_, std::ios::binary);
    if (!in) {
        error = "Could not read Foley source metadata";
        return false;
    }
    bool needsManualRecovery = false;
    std::vector<FoleySourceTakeRecord> loaded;
    try {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const json document = json::parse(bytes);
        const bool supported = document.is_object() && document.value("schema", std::string()) == kSchema &&
                               document.value("version", std::uint64_t{0}) <= 1 && document.contains("takes") &&
                               document.at("takes").is_array();
        if (!supported) {
            error = "Foley source metadata has an unsupported or invalid format";
            return false;
        }
        for (const auto& t : document.at("takes")) {
            FoleySourceTakeRecord r;
            r.handle = t.value("handle", std::uint64_t{0});
            r.taskId = t.value("taskId", std::string());
            r.slotId = t.value("slotId", std::string());
            // Read wide, so that a value out of range is caught instead of wrapping into range.
            const std::uint64_t rate = t.value("sampleRate", std::uint64_t{0});
            const std::uint64_t channels = t.value("channels", std::uint64_t{0});
            const std::uint64_t batch = t.value("batchCount", std::uint64_t{0});
            const std::uint64_t style = t.value("captureStyle", std::uint64_t{0});
            const std::uint64_t preset = t.value("segmentationPreset", std::uint64_t{0});
            r.durableFrames = t.value("durableFrames", std::uint64_t{0});
            r.recordingGeneration = t.value("recordingGeneration", std::uint64_t{0});
            r.complete = t.value("complete", false);
            r.file = fs::path(t.value("file", std::string()));
            if (rate > 384000 || channels > 8 || batch > 12 || style > 1 || preset > 3) {
                needsManualRecovery = true;
                continue;
            }
            r.sampleRate = static_cast<std::uint32_t>(rate);
            r.channels = static_cast<std::uint32_t>(channels);
            r.batchCount = static_cast<std::uint8_t>(batch);
            r.captureStyle = static_cast<std::uint8_t>(style);
            r.segmentationPreset = static_cast<std::uint8_t>(preset);
            std::error_code fec;
            if (!validRecord(takesFolder_, r) || !fs::is_regular_file(fs::symlink_status(takesFolder_ / r.file, fec))) {
                needsManualRecovery = true;
                continue;
            }
            std::uint64_t frames = 0;
            std::string repairError;
            if (!repairFoleySourceAudio(takesFolder_ / r.file, r.sampleRate, r.channels, frames, repairError)) {
                needsManualRecovery = true;
                if (error.empty()) error = repairError;
                continue;
            }
            r.durableFrames = frames;
            r.complete = frames > 0;
            loaded.push_back(std::move(r));
        }
    } catch (const json::exception& e) {
        records.clear();
        error = std::string("Could not recover Foley source metadata: ") + e.what();
        return false;
    }
    if (needsManualRecovery) {
        records = std::move(loaded);
        if (error.empty()) error = "Some Foley source files need manual recovery; original metadata was preserved";
        return true;
    }
    records = loaded;
    return save(loaded, error);
}

bool repairFoleySourceAudio(const fs::path& file, std::uint32_t sampleRate, std::uint32_t channels,
                            std::uint64_t& frames, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 80) {
        if (fd >= 0) ::close(fd);
        error = "RF64 source header is incomplete";
        return false;
    }
    unsigned char h[80];
    const bool readOk = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    ::close(fd);
    if (!readOk || std::memcmp(h, "RF64", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
        std::memcmp(h + 12, "ds64", 4) != 0 || le(h + 16, 4) != 28 || std::memcmp(h + 48, "fmt ", 4) != 0 ||
        le(h + 52, 4) != 16 || le(h + 56, 2) != 3 || std::memcmp(h + 72, "data", 4) != 0) {
        error = "RF64 source header is malformed; recovery was not guessed";
        return false;
    }
    const std::uint64_t C = le(h + 58, 2), R = le(h + 60, 4), B = le(h + 70, 2), D = le(h + 28, 8),
                        N = le(h + 36, 8);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (C == 0 || C != channels || R != sampleRate || B != 32 || D % (C * 4) != 0 || N != D / (C * 4) ||
        D > size - 80) {
        error = "RF64 header does not match a complete durable frame checkpoint";
        return false;
    }
    const int rw = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (rw < 0) {
        error = "Could not open recovered Foley audio for repair";
        return false;
    }
    if (size > 80 + D && ::ftruncate(rw, static_cast<off_t>(80 + D)) != 0) {
        error = std::string("Could not truncate unsynced Foley audio: ") + std::strerror(errno);
        ::close(rw);
        return false;
    }
    const std::uint64_t riff = D + 72;
    for (int i = 0; i < 8; ++i) h[20 + i] = static_cast<unsigned char>(riff >> (8 * i));
    bool ok = ::pwrite(rw, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && ::fsync(rw) == 0;
    if (::close(rw) != 0) ok = false;
    if (!ok) {
        error = "Could not sync repaired Foley RF64 header";
        return false;
    }
    frames = N;
    return true;
}

}  // namespace daw
