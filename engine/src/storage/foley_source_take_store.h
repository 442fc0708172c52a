#pragma once
// The metadata of Foley source takes ("foley_source_takes.json" in the takes folder). Loading
// is also their crash recovery: every take file is cut back to its durable checkpoint and the
// metadata is rewritten only when every take passed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace daw {

struct FoleySourceTakeRecord {
    std::uint64_t handle = 0;
    std::string taskId;
    std::string slotId;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint8_t batchCount = 0;
    std::uint8_t captureStyle = 0;
    std::uint8_t segmentationPreset = 0;
    std::uint64_t durableFrames = 0;
    std::uint64_t recordingGeneration = 0;
    bool complete = false;
    std::filesystem::path file;  // relative to the takes folder, strictly inside it
};

class FoleySourceTakeStore {
public:
    explicit FoleySourceTakeStore(std::filesystem::path takesFolder);

    bool save(const std::vector<FoleySourceTakeRecord>& records, std::string& error) const;
    bool load(std::vector<FoleySourceTakeRecord>& records, std::string& error) const;

    const std::filesystem::path& metadataPath() const { return metadataPath_; }

private:
    std::filesystem::path takesFolder_;
    std::filesystem::path metadataPath_;
};

// Cuts an RF64 take back to the checkpoint its header declares and makes the header whole.
bool repairFoleySourceAudio(const std::filesystem::path& file, std::uint32_t sampleRate, std::uint32_t channels,
                            std::uint64_t& frames, std::string& error);

// True when `path` is relative, has no ".." element and, with links on disk resolved, still
// leads strictly inside `takesFolder`.
bool isContainedRelativePath(const std::filesystem::path& takesFolder, const std::filesystem::path& path);

}  // namespace daw
