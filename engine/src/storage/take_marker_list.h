#pragma once
// The good-take markers of one session, mirrored in a JSON file rewritten after every
// addition. Failures are exceptions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace daw {

struct TakeMarker {
    std::int32_t id = 0;
    std::uint64_t startSample = 0;
    std::uint64_t endSample = 0;
    std::string label;
};

class TakeMarkerList {
public:
    explicit TakeMarkerList(std::filesystem::path path);

    void load();
    void add(std::uint64_t startSample, std::uint64_t endSample, const std::string& label);
    void save() const;

    const std::vector<TakeMarker>& markers() const { return markers_; }
    std::int32_t nextId() const { return nextId_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::vector<TakeMarker> markers_;
    std::int32_t nextId_ = 1;
};

}  // namespace daw
