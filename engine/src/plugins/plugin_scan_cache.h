#pragma once
// The catalog of the last finished plug-in scan, kept in "vst3_plugin_cache.tsv" in the engine
// data folder so a client sees its plug-ins as soon as it connects. One line per plug-in: the
// four hex fields of path, name, vendor and category separated by TABs, LF at the end.

#include "plugin_prober/scan_format.h"

#include <filesystem>
#include <vector>

namespace daw {

class PluginScanCache {
public:
    static std::filesystem::path path();
    // Replaces the file as a whole (atomically); a failure is logged and the old file stays.
    static void save(const std::vector<scan::PluginDescriptor>& plugins);
    // False, with `out` untouched, when the file cannot be opened; malformed lines are skipped.
    static bool load(std::vector<scan::PluginDescriptor>& out);
};

}  // namespace daw
