#include "storage/foley_program_host.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace daw {
namespace {

constexpr std::uint64_t kAssetBytesLimit = 0x2000000;
constexpr std::uint64_t kTotalBytesLimit = 0x4000000;
constexpr std::size_t kAssetCountLimit = 512;
constexpr std::size_t kChunkBytesLimit = 0x20000;
constexpr float kSampleLimit = 8.0f;
constexpr std::uint64_t kDurationLimit = 28800000;
constexpr std::size_t kIdLimit = 128;

std::string identityKey(const std::string& assetId, std::uint64_t revision, const std::string& fileSha256) {
    std::string key = assetId;
    key.push_back('\0');
    key += std::to_string(revision);
    key.push_back('\0');
    key += fileSha256;
    return key;
}

bool isLowerHexDigest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool validMetadata(const FoleyAssetMetadata& m, std::uint32_t engineRate) {
    return !m.assetId.empty() && m.assetId.size() <= kIdLimit && m.revision != 0 && isLowerHexDigest(m.fileSha256) &&
           isLowerHexDigest(m.pcmSha256) && m.sampleRate == engineRate && (m.channels == 1 || m.channels == 2) &&
           m.frames >= 1 && m.frames <= kAssetBytesLimit / (4u * m.channels);
}

std::uint64_t timelineLength(const FoleyProgramRef& r) { return r.loop != 0 ? r.sustainFrames : r.endFrame - r.startFrame; }

bool validRange(const FoleyProgramRef& r, const FoleyProgramRef* previous) {
    if (r.startFrame >= r.endFrame || r.fadeMode > 3) return false;
    if ((r.fadeMode == 0) != (r.fadeFrames == 0)) return false;
    const std::uint64_t range = r.endFrame - r.startFrame;
    if (r.fadeFrames > range) return false;
    if (r.loop != 0) {
        if (r.fadeFrames > range / 2 || r.sustainFrames < 1 || r.sustainFrames > kDurationLimit) return false;
    } else if (r.sustainFrames != 0) {
        return false;
    }
    return previous == nullptr || r.startAtFrame >= previous->startAtFrame;
}

double fraction(std::uint64_t d, std::uint64_t n) {
    if (n < 2) return 1.0;
    return std::min(1.0, static_cast<double>(d) / static_cast<double>(n - 1));
}

double fadeInGain(std::uint8_t mode, double x) {
    if (mode == 1) return x;
    if (mode == 3) return std::log10(9.0 * x + 1.0);
    return std::sin(x * std::numbers::pi / 2);
}

double fadeOutGain(std::uint8_t mode, double x) {
    if (mode == 1) return 1.0 - x;
    if (mode == 3) return std::log10(9.0 * (1.0 - x) + 1.0);
    return std::cos(x * std::numbers::pi / 2);
}

std::string hexDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

}  // namespace

void FoleyProgramHost::HashDeleter::operator()(void* context) const {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

FoleyProgramHost::FoleyProgramHost() : schedules_(std::make_unique<std::array<FoleySchedule, 2>>()) {}

void FoleyProgramHost::cancelUpload() {
    uploadActive_ = false;
    upload_ = FoleyAssetMetadata{};
    uploadBytes_ = 0;
    uploadFrames_ = 0;
    std::vector<float>().swap(uploadSamples_);
    uploadHash_.reset();
}

bool FoleyAssetUpload::begin(FoleyProgramHost& host, const FoleyAssetMetadata& metadata, std::uint32_t engineRate,
                             bool& complete, std::string& error) {
    complete = false;
    if (host.state_.load() == static_cast<std::uint8_t>(FoleyAuditionState::Playing)) {
        error = "stop the current Foley audition before uploading assets";
        return false;
    }
    if (host.uploadActive_) {
        error = "another Foley asset upload is already in progress";
        return false;
    }
    if (!validMetadata(metadata, engineRate)) {
        error = "Foley asset metadata is invalid or exceeds the host audition limits";
        return false;
    }
    const std::uint64_t bytes = metadata.frames * metadata.channels * 4u;
    if (bytes > kTotalBytesLimit - std::min(host.registeredBytes_, kTotalBytesLimit)) {
        error = "the host Foley audition memory limit was reached";
        return false;
    }
    const auto known = host.assets_.find(identityKey(metadata.assetId, metadata.revision, metadata.fileSha256));
    if (known != host.assets_.end()) {
        const auto& a = known->second;
        if (a.pcmSha256 != metadata.pcmSha256 || a.sampleRate != metadata.sampleRate ||
            a.channels != metadata.channels || a.frames != metadata.frames) {
            error = "Foley asset identity was reused with conflicting PCM metadata";
            return false;
        }
        complete = true;
        error.clear();
        return true;
    }
    if (host.assets_.size() >= kAssetCountLimit) {
        error = "the host Foley audition asset-count limit was reached";
        return false;
    }
    host.cancelUpload();
    host.uploadHash_.reset(EVP_MD_CTX_new());
    if (!host.uploadHash_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(host.uploadHash_.get()), EVP_sha256(), nullptr) != 1) {
        host.cancelUpload();
        error = "not enough memory to prepare this Foley asset";
        return false;
    }
    try {
        host.uploadSamples_.reserve(metadata.frames * metadata.channels);
    } catch (const std::bad_alloc&) {
        host.cancelUpload();
        error = "not enough memory to prepare this Foley asset";
        return false;
    }
    host.upload_ = metadata;
    host.uploadBytes_ = bytes;
    host.uploadActive_ = true;
    error.clear();
    return true;
}

bool FoleyAssetUpload::acceptChunk(FoleyProgramHost& host, const std::string& assetId, std::uint64_t revision,
                                   const std::string& fileSha256, std::uint64_t offsetFrames, const std::uint8_t* bytes,
                                   std::size_t byteCount, bool& complete, std::string& error) {
    complete = false;
    if (!host.uploadActive_ || assetId != host.upload_.assetId || revision != host.upload_.revision ||
        fileSha256 != host.upload_.fileSha256 || byteCount == 0 || byteCount > kChunkBytesLimit || bytes == nullptr) {
        error = "Foley asset chunk does not match the active upload";
        return false;
    }
    const std::size_t frameBytes = host.upload_.channels * 4u;
    if (byteCount % frameBytes != 0 || offsetFrames != host.uploadFrames_ ||
        host.uploadFrames_ * frameBytes + byteCount > host.uploadBytes_) {
        host.cancelUpload();
        error = "Foley asset chunk is out of order or outside the declared asset";
        return false;
    }
    auto* hash = static_cast<EVP_MD_CTX*>(host.uploadHash_.get());
    EVP_DigestUpdate(hash, bytes, byteCount);
    const std::size_t count = byteCount / 4;
    for (std::size_t i = 0; i < count; ++i) {
        // Little-endian IEEE floats, as this platform holds them.
        float value = 0.0f;
        std::memcpy(&value, bytes + 4 * i, 4);
        if (!std::isfinite(value) || std::fabs(value) > kSampleLimit) {
            host.cancelUpload();
            error = "Foley PCM contains an invalid sample";
            return false;
        }
        host.uploadSamples_.push_back(value);  // room was reserved at the start
    }
    host.uploadFrames_ += byteCount / frameBytes;
    if (host.uploadFrames_ < host.upload_.frames) {
        error.clear();
        return true;
    }
    if (hexDigest(hash) != host.upload_.pcmSha256) {
        host.cancelUpload();
        error = "Foley PCM hash did not match the declared asset";
        return false;
    }
    const FoleyAssetMetadata m = host.upload_;
    const std::uint32_t id =
        host.library_.addBuffer(std::move(host.uploadSamples_), m.channels, m.sampleRate, "registered Foley program asset");
    if (id == 0) {
        host.cancelUpload();
        error = "host could not register Foley program audio";
        return false;
    }
    host.assets_[identityKey(m.assetId, m.revision, m.fileSha256)] =
        FoleyProgramHost::Asset{id, m.sampleRate, m.channels, m.frames, host.uploadBytes_, m.pcmSha256};
    host.registeredBytes_ += host.uploadBytes_;
    host.cancelUpload();
    complete = true;
    error.clear();
    return true;
}

bool FoleyProgram::buildSchedule(const FoleyProgramHost& host, const std::vector<FoleyProgramRef>& refs,
                                 std::uint32_t engineRate, FoleySchedule& schedule, std::string& error) {
    if (refs.empty() || refs.size() > kFoleyMaxRefs) {
        error = "Foley program has no playable refs or exceeds the schedule limit";
        return false;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const FoleyProgramRef& r = refs[i];
        const FoleyProgramRef* previous = i > 0 ? &refs[i - 1] : nullptr;
        if (!validRange(r, previous)) {
            error = "Foley program schedule contains an invalid frame range";
            return false;
        }
        const auto asset = host.assets_.find(identityKey(r.assetId, r.revision, r.fileSha256));
        if (asset == host.assets_.end()) {
            error = "a Foley program asset is not loaded and verified on the host";
            return false;
        }
        if (asset->second.sampleRate != engineRate || asset->second.frames < r.endFrame) {
            error = "Foley program asset format or range is stale";
            return false;
        }
        if (previous != nullptr && previous->fadeMode != 0) {
            const std::uint64_t previousEnd = previous->startAtFrame + timelineLength(*previous);
            if (previousEnd > r.startAtFrame && previousEnd - r.startAtFrame > previous->fadeFrames) {
                error = "Foley program crossfade exceeds its configured frame count";
                return false;
            }
        }
        const std::uint64_t length = timelineLength(r);
        if (r.startAtFrame > kDurationLimit || length > kDurationLimit - r.startAtFrame) {
            error = "Foley program schedule exceeds the host duration limit";
            return false;
        }
        const SampleEntry* entry = host.library_.find(asset->second.sampleId);
        if (entry == nullptr) {
            error = "host Foley asset registration is unavailable";
            return false;
        }
        schedule.refs[i] = r;
        schedule.entries[i] =
            FoleyScheduleEntry{entry, r.startFrame, r.endFrame, r.startAtFrame, length, r.fadeFrames, r.fadeMode, r.loop};
        total = std::max(total, r.startAtFrame + length);
    }
    schedule.count = refs.size();
    schedule.totalFrames = total;
    error.clear();
    return true;
}

bool FoleyAudition::start(FoleyProgramHost& host, std::uint64_t operationId, const std::string& taskId,
                          const std::vector<FoleyProgramRef>& refs, std::uint32_t engineRate, std::string& error) {
    if (operationId == 0 || taskId.empty() || taskId.size() > kIdLimit) {
        error = "Foley audition identity is invalid";
        return false;
    }
    if (host.state_.load() == static_cast<std::uint8_t>(FoleyAuditionState::Playing)) {
        error = "another Foley program audition is already active";
        return false;
    }
    const std::uint8_t target = host.activeIndex_.load() ^ 1u;
    FoleySchedule& schedule = (*host.schedules_)[target];
    schedule.count = 0;
    schedule.entries.fill(FoleyScheduleEntry{});
    schedule.refs.fill(FoleyProgramRef{});
    if (!FoleyProgram::buildSchedule(host, refs, engineRate, schedule, error)) return false;
    schedule.operationId = operationId;
    schedule.taskId = taskId;

    host.renderPosition_.store(0);
    host.renderedOperation_.store(operationId);
    host.reportedPosition_.store(0);
    host.totalFrames_.store(schedule.totalFrames);
    host.operationId_.store(operationId);
    host.activeIndex_.store(target);
    host.state_.store(static_cast<std::uint8_t>(FoleyAuditionState::Playing));
    error.clear();
    return true;
}

FoleyAuditionStatus FoleyAudition::status(const FoleyProgramHost& host, std::uint64_t operationId) {
    FoleyAuditionStatus status;
    status.operationId = operationId;
    if (operationId == 0 || operationId != host.operationId_.load()) {
        status.state = FoleyAuditionState::Unknown;
        status.message = "Foley audition operation is unknown";
        return status;
    }
    const FoleySchedule& schedule = (*host.schedules_)[host.activeIndex_.load()];
    status.taskId = schedule.taskId;
    status.state = static_cast<FoleyAuditionState>(host.state_.load());
    status.position = host.reportedPosition_.load();
    status.totalFrames = host.totalFrames_.load();
    status.refs.assign(schedule.refs.begin(), schedule.refs.begin() + static_cast<std::ptrdiff_t>(schedule.count));
    return status;
}

bool FoleyAudition::stop(FoleyProgramHost& host, std::uint64_t operationId, std::string& error) {
    if (operationId == 0 || operationId != host.operationId_.load()) {
        error = "Foley audition operation is not current";
        return false;
    }
    auto playing = static_cast<std::uint8_t>(FoleyAuditionState::Playing);
    if (!host.state_.compare_exchange_strong(playing, static_cast<std::uint8_t>(FoleyAuditionState::Stopped))) {
        error = "Foley audition is no longer playing";
        return false;
    }
    error.clear();
    return true;
}

void FoleyProgram::renderSchedule(FoleyProgramHost& host, float* const* outputs, std::int32_t channels,
                                  std::int32_t frames) noexcept {
    if (channels <= 0 || frames <= 0 || outputs == nullptr) return;
    if (host.state_.load() != static_cast<std::uint8_t>(FoleyAuditionState::Playing)) return;
    const FoleySchedule& schedule = (*host.schedules_)[host.activeIndex_.load()];
    if (schedule.operationId != host.renderedOperation_.load()) {
        host.renderedOperation_.store(schedule.operationId);
        host.renderPosition_.store(0);
    }
    const std::uint64_t p = host.renderPosition_.load();
    const std::uint64_t e = std::min(p + static_cast<std::uint64_t>(frames), schedule.totalFrames);

    for (std::size_t i = 0; i < schedule.count; ++i) {
        const FoleyScheduleEntry& entry = schedule.entries[i];
        const std::uint64_t s = entry.timelineStart;
        const std::uint64_t end = s + entry.timelineLength;
        const FoleyScheduleEntry* previous = i > 0 ? &schedule.entries[i - 1] : nullptr;
        const FoleyScheduleEntry* next = i + 1 < schedule.count ? &schedule.entries[i + 1] : nullptr;
        const std::uint64_t fadeInEnd =
            previous != nullptr && previous->fadeMode != 0 ? previous->timelineStart + previous->timelineLength : 0;
        const bool fadesIn = fadeInEnd > s;
        const bool fadesOut = next != nullptr && entry.fadeMode != 0 && next->timelineStart < end;
        const std::uint64_t fadeOutStart = fadesOut ? next->timelineStart : end;
        const std::uint64_t range = entry.endFrame - entry.startFrame;
        const std::uint64_t x = entry.fadeFrames;
        const std::int32_t sourceChannels = entry.entry->channels;

        for (std::uint64_t j = std::max(p, s); j < std::min(e, end); ++j) {
            double gain = 1.0;
            if (fadesIn && j < fadeInEnd) gain *= fadeInGain(previous->fadeMode, fraction(j - s, fadeInEnd - s));
            if (fadesOut && j >= fadeOutStart) gain *= fadeOutGain(entry.fadeMode, fraction(j - fadeOutStart, end - fadeOutStart));

            // Range frames to read and their weights; a loop plays the range once, then X..L-1
            // on every pass, the last X frames of each pass crossfading into the head.
            std::uint64_t b = j - s;
            std::uint64_t frameA = b;
            double weightA = 1.0;
            std::uint64_t frameB = 0;
            double weightB = 0.0;
            if (entry.loop != 0) {
                if (b >= range) b = x + (b - range) % (range - x);
                frameA = b;
                if (x > 0 && b >= range - x) {
                    const std::uint64_t t = b - (range - x);
                    const double u = x <= 1 ? 1.0 : std::min(1.0, static_cast<double>(t) / static_cast<double>(x - 1));
                    weightA = fadeOutGain(entry.fadeMode, u);
                    frameB = t;
                    weightB = fadeInGain(entry.fadeMode, u);
                }
            }
            for (std::int32_t k = 0; k < channels; ++k) {
                const std::int32_t q = sourceChannels <= 1 ? 0 : std::min(k, sourceChannels - 1);
                double value = sampleAt(*entry.entry, entry.startFrame + frameA, q) * weightA;
                if (weightB > 0.0) value += sampleAt(*entry.entry, entry.startFrame + frameB, q) * weightB;
                outputs[k][j - p] += static_cast<float>(value * gain);
            }
        }
    }
    host.renderPosition_.store(e);
    host.reportedPosition_.store(e);
    if (e >= schedule.totalFrames) {
        auto playing = static_cast<std::uint8_t>(FoleyAuditionState::Playing);
        host.state_.compare_exchange_strong(playing, static_cast<std::uint8_t>(FoleyAuditionState::Finished));
    }
}

}  // namespace daw
