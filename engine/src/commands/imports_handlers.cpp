// Command handlers: chunked uploads into the project's imports folder, audio import, clips from
// loaded buffers and waveform peaks.

#include "commands/control_session.h"
#include "commands/handler_table.h"
#include "commands/project_names.h"

#include "net/messages.h"
#include "storage/project_file.h"
#include "storage/sample_library.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace fs = std::filesystem;

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

constexpr std::size_t kMaxUploadsPerClient = 8;
constexpr auto kUploadIdleLimit = std::chrono::minutes(10);

// The extension of a client-given file name, lower-cased: from the last "." of its last path
// element, none when that element's only dot is its first character.
std::string lowerExtension(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = last.substr(dot);
    for (auto& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// Regular file that is no symbolic link; `exists` tells whether anything is there at all.
bool plainFileAt(const fs::path& path, bool& exists) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", path, ec);
    exists = fs::exists(st);
    return fs::is_regular_file(st);
}

}  // namespace

void ControlSession::sendUploadFailure(const std::string& uploadId, std::string_view error) {
    wire::S2C_UploadAudioResult m;
    m.uploadId = uploadId;
    m.ok = false;
    m.error = std::string(error);
    controlSink_.broadcast(wire::encodeUploadAudioResult(m));
}

void ControlSession::dropUpload(const std::string& uploadId) {
    const auto it = uploads_.find(uploadId);
    if (it == uploads_.end()) return;
    if (it->second->fd >= 0) ::close(it->second->fd);
    ::unlink(it->second->partialPath.c_str());
    uploads_.erase(it);
}

void ControlSession::expireIdleUploads() {
    const auto t = now();
    std::vector<std::string> idle;
    for (const auto& [uploadId, state] : uploads_) {
        if (t - state->lastActivity >= kUploadIdleLimit) idle.push_back(uploadId);
    }
    for (const auto& uploadId : idle) dropUpload(uploadId);
}

bool ControlSession::handleUploadAudioChunk(const std::uint8_t* p, std::size_t n) {
    wire::C2S_UploadAudioChunk m;
    if (!wire::decodeUploadAudioChunk(p, n, m)) return false;
    if (!isSafeImportName(m.uploadId)) {
        sendUploadFailure(m.uploadId, "unsafe upload id");
        return true;
    }
    const auto fail = [&](std::string_view error) {
        dropUpload(m.uploadId);
        sendUploadFailure(m.uploadId, error);
        return true;
    };
    auto it = uploads_.find(m.uploadId);
    if (m.chunkIndex == 0) {
        // Chunk 0 starts the upload afresh, whatever an earlier one left.
        dropUpload(m.uploadId);
        const std::string ext = lowerExtension(m.name);
        if (ext != ".wav" && ext != ".mp3") {
            sendUploadFailure(m.uploadId, "unsupported audio format: " + ext);
            return true;
        }
        const auto mine = std::count_if(uploads_.begin(), uploads_.end(),
                                        [&](const auto& u) { return u.second->clientId == dispatchClientId_; });
        if (static_cast<std::size_t>(mine) >= kMaxUploadsPerClient) {
            sendUploadFailure(m.uploadId, "too many open uploads");
            return true;
        }
        const fs::path folder = currentProjectDir_ / "imports";
        std::error_code ec;
        fs::create_directories(folder, ec);
        auto state = std::make_unique<UploadState>();
        state->partialPath = folder / ("." + m.uploadId + ext + ".partial");
        state->extension = ext;
        state->totalChunks = m.totalChunks;
        state->clientId = dispatchClientId_;
        state->fd = ::open(state->partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (state->fd < 0) {
            sendUploadFailure(m.uploadId, "failed to open " + state->partialPath.string());
            return true;
        }
        it = uploads_.emplace(m.uploadId, std::move(state)).first;
    } else if (it == uploads_.end()) {
        sendUploadFailure(m.uploadId, "unknown upload (chunk 0 was never received)");
        return true;
    } else if (m.chunkIndex != it->second->nextChunk) {
        return fail("upload chunk out of order");
    }
    UploadState& u = *it->second;
    u.lastActivity = now();
    const std::uint8_t* data = m.data.data();
    std::size_t left = m.data.size();
    while (left > 0) {
        const ssize_t w = ::write(u.fd, data, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail("write failed for " + u.partialPath.string());
        data += w;
        left -= static_cast<std::size_t>(w);
    }
    u.nextChunk = m.chunkIndex + 1;
    if (static_cast<std::uint64_t>(m.chunkIndex) + 1 < u.totalChunks) return true;

    const int fd = u.fd;
    u.fd = -1;
    if (::close(fd) != 0) return fail("write failed for " + u.partialPath.string());
    // The finished file takes a free name: an existing file is never replaced.
    const fs::path folder = u.partialPath.parent_path();
    std::string finalName = m.uploadId + u.extension;
    for (int k = 1;; ++k) {
        if (::renameat2(AT_FDCWD, u.partialPath.c_str(), AT_FDCWD, (folder / finalName).c_str(), RENAME_NOREPLACE) == 0) {
            break;
        }
        if (errno != EEXIST || k > 9999) return fail("write failed for " + (folder / finalName).string());
        finalName = m.uploadId + "-" + std::to_string(k) + u.extension;
    }
    uploads_.erase(it);
    wire::S2C_UploadAudioResult r;
    r.uploadId = m.uploadId;
    r.ok = true;
    r.importedName = finalName;
    controlSink_.broadcast(wire::encodeUploadAudioResult(r));
    return true;
}

bool ControlSession::handleImportAudioFile(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ImportAudioFile m;
    if (!wire::decodeImportAudioFile(p, n, m) || !std::isfinite(m.timelineStart)) return false;
    constexpr std::string_view kUnsafe = "unsafe import name";
    if (!isSafeImportName(m.name)) {
        sendError(kErrorUnsafeName, kUnsafe);
        return true;
    }
    fs::path path = currentProjectDir_ / "imports" / m.name;
    try {
        bool exists = false;
        const bool plain = plainFileAt(path, exists);
        if (exists && !plain) {
            sendError(kErrorUnsafeName, kUnsafe);
            return true;
        }
        if (!exists) {
            const fs::path source = importsDir_ / m.name;
            bool sourceExists = false;
            if (!plainFileAt(source, sourceExists) && sourceExists) {
                sendError(kErrorUnsafeName, kUnsafe);
                return true;
            }
            path = ProjectFile::copyAsset(source, currentProjectDir_);
        }
    } catch (const std::exception& e) {
        sendError(kErrorNotFound, e.what());
        return true;
    }

    const auto generation = projectGeneration_;
    const auto rate = static_cast<std::uint32_t>(engine_.sampleRate());
    jobsInFlight_.fetch_add(1);
    workerThreads_.emplace_back([this, path, m, generation, rate] {
        std::string error;
        const std::uint32_t bufferId = importAudioFile(engine_.sampleLibrary(), path, rate, error);
        double duration = 0.0;
        if (const auto* entry = bufferId != 0 ? engine_.sampleLibrary().find(bufferId) : nullptr;
            entry != nullptr && entry->sampleRate > 0) {
            duration = static_cast<double>(entry->frames()) / entry->sampleRate;
        }
        wire::S2C_ImportAudioResult r;
        r.ok = bufferId != 0;
        r.bufferId = bufferId;
        r.durationSeconds = duration;
        r.error = error;
        controlSink_.broadcast(wire::encodeImportAudioResult(r));
        if (bufferId != 0) {
            postCompletion([this, m, bufferId, duration, generation] {
                // Another project was opened meanwhile: the buffer stays announced, no clip.
                if (generation != projectGeneration_) return;
                engine_.insertClipFromBuffer(m.targetTrackIndex, bufferId, m.timelineStart, duration);
                broadcastTrackList();
                broadcastClipState(m.targetTrackIndex);
                sendBufferPeaks(bufferId, 0);
            });
        }
        jobsInFlight_.fetch_sub(1);
    });
    return true;
}

void ControlSession::sendBufferPeaks(std::uint32_t bufferId, std::uint32_t requestedBlock) {
    const daw::SampleEntry* entry = engine_.sampleLibrary().find(bufferId);
    if (entry == nullptr) {
        sendError(kErrorNotFound, "unknown bufferId");
        return;
    }
    std::uint32_t block = requestedBlock != 0 ? requestedBlock : engine_.blockSize();
    if (block == 0) block = 256;
    const std::uint32_t channels = static_cast<std::uint32_t>(std::max(1, entry->channels));
    const std::uint64_t total = entry->frames();
    const std::uint64_t blocks = (total + block - 1) / block;
    wire::S2C_AudioBufferPeaks m;
    m.bufferId = bufferId;
    m.channels = channels;
    m.sampleRate = entry->sampleRate;
    m.totalFrames = total;
    m.blockFrames = block;
    m.mins.assign(static_cast<std::size_t>(blocks * channels), 0.0f);
    m.maxs.assign(static_cast<std::size_t>(blocks * channels), 0.0f);
    // Streamed sources are paged in piece by piece before they are read.
    const std::uint64_t piece = std::max<std::uint64_t>(block, (65536 / block) * block);
    for (std::uint64_t from = 0; from < total; from += piece) {
        const std::uint64_t to = std::min(total, from + piece);
        if (entry->stream) {
            entry->stream->requestAhead(from, to);
            if (!entry->stream->waitForBlocks(from, to)) {
                sendError(kErrorFailed, "Could not read recording waveform");
                return;
            }
        }
        for (std::uint64_t b = from / block; b * block < to; ++b) {
            const std::uint64_t end = std::min(total, (b + 1) * block);
            for (std::uint32_t c = 0; c < channels; ++c) {
                float lo = 0.0f, hi = 0.0f;
                for (std::uint64_t f = b * block; f < end; ++f) {
                    const float v = daw::sampleAt(*entry, f, static_cast<std::int32_t>(c));
                    if (f == b * block || v < lo) lo = v;
                    if (f == b * block || v > hi) hi = v;
                }
                m.mins[static_cast<std::size_t>(c * blocks + b)] = lo;
                m.maxs[static_cast<std::size_t>(c * blocks + b)] = hi;
            }
        }
    }
    controlSink_.broadcast(wire::encodeAudioBufferPeaks(m));
}

bool ControlSession::handleRequestAudioBufferPeaks(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RequestAudioBufferPeaks m;
    if (!wire::decodeRequestAudioBufferPeaks(p, n, m)) return false;
    sendBufferPeaks(m.bufferId, m.blockFrames);
    return true;
}

void registerImportsHandlers(HandlerTable& table) {
    table.add(MT::C2S_UploadAudioChunk, &ControlSession::handleUploadAudioChunk);
    table.add(MT::C2S_ImportAudioFile, &ControlSession::handleImportAudioFile);
    table.add(MT::C2S_RequestAudioBufferPeaks, &ControlSession::handleRequestAudioBufferPeaks);
}

}  // namespace daw::commands
