#include "storage/take_marker_list.h"

#include "base/durable_write.h"
#include "storage/project_document.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

using nlohmann::json;
namespace fs = std::filesystem;

namespace daw {

TakeMarkerList::TakeMarkerList(fs::path path) : path_(std::move(path)) {}

void TakeMarkerList::load() {
    markers_.clear();
    nextId_ = 1;
    std::error_code ec;
    const bool found = fs::exists(path_, ec);
    if (ec) throw fs::filesystem_error("exists", path_, ec);
    if (!found) return;
    std::ifstream in(path_, std::ios::binary);
    // Only the first JSON value is read; what follows it is not looked at.
    json value;
    in >> value;
    if (!value.is_array()) return;
    for (const auto& element : value) {
        TakeMarker marker;
        marker.id = element.value("id", std::int32_t{0});
        marker.startSample = element.value("startSample", std::uint64_t{0});
        marker.endSample = element.value("endSample", std::uint64_t{0});
        marker.label = element.value("label", std::string());
        markers_.push_back(marker);
        if (marker.id >= nextId_) nextId_ = marker.id + 1;
    }
}

void TakeMarkerList::save() const {
    json array = json::array();
    for (const auto& m : markers_) {
        array.push_back(json{{"id", m.id}, {"startSample", m.startSample}, {"endSample", m.endSample}, {"label", m.label}});
    }
    std::string error;
    if (!writeFileAtomically(path_, dumpDocument(array), error)) {
        throw std::runtime_error("Could not save take markers: " + error);
    }
}

void TakeMarkerList::add(std::uint64_t startSample, std::uint64_t endSample, const std::string& label) {
    markers_.push_back(TakeMarker{nextId_, startSample, endSample, label});
    ++nextId_;
    try {
        save();
    } catch (...) {
        markers_.pop_back();
        --nextId_;
        throw;
    }
}

}  // namespace daw
