#include "plugins/plugin_scan_cache.h"

#include "base/data_paths.h"
#include "base/durable_write.h"
#include "base/qmlog.h"

#include <fstream>
#include <iterator>
#include <string>

namespace daw {

std::filesystem::path PluginScanCache::path() { return engineDataDir() / "vst3_plugin_cache.tsv"; }

void PluginScanCache::save(const std::vector<scan::PluginDescriptor>& plugins) {
    std::string content;
    for (const auto& d : plugins) {
        content += scan::joinRecordFields(d);
        content.push_back('\n');
    }
    std::string error;
    if (!writeFileAtomically(path(), content, error)) {
        qmlog::write(qmlog::Warning, "[VST3 scan] Cannot write plugin cache: " + error);
    }
}

bool PluginScanCache::load(std::vector<scan::PluginDescriptor>& out) {
    std::ifstream in(path(), std::ios::binary);
    if (!in) return false;
    std::vector<scan::PluginDescriptor> loaded;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        scan::PluginDescriptor d;
        if (scan::splitRecordFields(line, d)) loaded.push_back(std::move(d));
    }
    out = std::move(loaded);
    return true;
}

}  // namespace daw
