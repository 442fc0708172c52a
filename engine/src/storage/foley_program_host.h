#pragma once
// Foley program audition: the app uploads each Foley asset as raw float PCM in chunks (verified
// by a SHA-256 of the bytes), then asks the engine to play a program, a sequence of frame ranges
// of those assets on a timeline with crossfades and loops. The schedule is built on the session
// thread into a preallocated buffer and rendered on the audio thread without locks.

#include "storage/sample_library.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace daw {

struct FoleyAssetMetadata {
    std::string assetId;
    std::uint64_t revision = 0;
    std::string fileSha256;
    std::string pcmSha256;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint64_t frames = 0;
};

struct FoleyProgramRef {
    std::string assetId;
    std::uint64_t revision = 0;
    std::string fileSha256;
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint64_t startAtFrame = 0;
    std::uint32_t fadeFrames = 0;
    std::uint8_t fadeMode = 0;  // 0 none, 1 linear, 2 equal power, 3 equal power (logarithmic)
    std::uint8_t loop = 0;
    std::uint64_t sustainFrames = 0;
};

enum class FoleyAuditionState : std::uint8_t { None = 0, Playing = 1, Finished = 2, Stopped = 3, Unknown = 4 };

struct FoleyAuditionStatus {
    std::uint64_t operationId = 0;
    std::string taskId;
    FoleyAuditionState state = FoleyAuditionState::Unknown;
    std::uint64_t position = 0;
    std::uint64_t totalFrames = 0;
    std::vector<FoleyProgramRef> refs;
    std::string message;
};

inline constexpr std::size_t kFoleyMaxRefs = 128;

struct FoleyScheduleEntry {
    const SampleEntry* entry = nullptr;
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint64_t timelineStart = 0;
    std::uint64_t timelineLength = 0;
    std::uint32_t fadeFrames = 0;
    std::uint8_t fadeMode = 0;
    std::uint8_t loop = 0;
};

struct FoleySchedule {
    std::uint64_t operationId = 0;
    std::uint64_t totalFrames = 0;
    std::string taskId;
    std::size_t count = 0;
    std::array<FoleyProgramRef, kFoleyMaxRefs> refs;
    std::array<FoleyScheduleEntry, kFoleyMaxRefs> entries;
};

class FoleyProgramHost {
public:
    FoleyProgramHost();
    const SampleLibrary& library() const { return library_; }
    std::uint64_t registeredBytes() const { return registeredBytes_; }
    std::size_t assetCount() const { return assets_.size(); }
    bool uploadActive() const { return uploadActive_; }

private:
    friend struct FoleyAssetUpload;
    friend struct FoleyAudition;
    friend struct FoleyProgram;

    struct Asset {
        std::uint32_t sampleId = 0;
        std::uint32_t sampleRate = 0;
        std::uint8_t channels = 0;
        std::uint64_t frames = 0;
        std::uint64_t bytes = 0;
        std::string pcmSha256;
    };
    struct HashDeleter {
        void operator()(void* context) const;
    };

    void cancelUpload();

    SampleLibrary library_;
    std::map<std::string, Asset> assets_;
    std::uint64_t registeredBytes_ = 0;
    bool uploadActive_ = false;
    FoleyAssetMetadata upload_;
    std::uint64_t uploadBytes_ = 0;
    std::uint64_t uploadFrames_ = 0;
    std::vector<float> uploadSamples_;
    std::unique_ptr<void, HashDeleter> uploadHash_;

    // The audition: the renderer reads the active buffer, a start fills the other one.
    std::unique_ptr<std::array<FoleySchedule, 2>> schedules_;
    std::atomic<std::uint8_t> activeIndex_{0};
    std::atomic<std::uint8_t> state_{0};
    std::atomic<std::uint64_t> operationId_{0};
    std::atomic<std::uint64_t> reportedPosition_{0};
    std::atomic<std::uint64_t> totalFrames_{0};
    std::atomic<std::uint64_t> renderPosition_{0};
    std::atomic<std::uint64_t> renderedOperation_{0};
};

struct FoleyAssetUpload {
    static bool begin(FoleyProgramHost& host, const FoleyAssetMetadata& metadata, std::uint32_t engineRate,
                      bool& complete, std::string& error);
    static bool acceptChunk(FoleyProgramHost& host, const std::string& assetId, std::uint64_t revision,
                            const std::string& fileSha256, std::uint64_t offsetFrames, const std::uint8_t* bytes,
                            std::size_t byteCount, bool& complete, std::string& error);
};

struct FoleyAudition {
    static bool start(FoleyProgramHost& host, std::uint64_t operationId, const std::string& taskId,
                      const std::vector<FoleyProgramRef>& refs, std::uint32_t engineRate, std::string& error);
    static FoleyAuditionStatus status(const FoleyProgramHost& host, std::uint64_t operationId);
    static bool stop(FoleyProgramHost& host, std::uint64_t operationId, std::string& error);
};

struct FoleyProgram {
    static bool buildSchedule(const FoleyProgramHost& host, const std::vector<FoleyProgramRef>& refs,
                              std::uint32_t engineRate, FoleySchedule& schedule, std::string& error);
    // Audio thread: adds the playing audition to `channels` output buffers of `frames` frames.
    static void renderSchedule(FoleyProgramHost& host, float* const* outputs, std::int32_t channels,
                               std::int32_t frames) noexcept;
};

}  // namespace daw
