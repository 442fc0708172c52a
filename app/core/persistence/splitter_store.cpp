#include "persistence/splitter_store.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qm::persistence {

SplitterStore& SplitterStore::instance() { return SplitterStoreInstance::get(); }
void SplitterStore::setInstance(std::shared_ptr<SplitterStore> store) { SplitterStoreInstance::set(std::move(store)); }

std::optional<double> MemorySplitterStore::read(const std::string& key) {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string shortestDoubleText(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (std::isfinite(value) && s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::optional<double> KeyValueSplitterStore::read(const std::string& key) {
    try {
        const auto text = store_.getString(prefix_ + key).value_or("");
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

void KeyValueSplitterStore::write(const std::string& key, double value) {
    try {
        store_.setString(prefix_ + key, shortestDoubleText(value));
    } catch (...) {}
}

}  // namespace qm::persistence
