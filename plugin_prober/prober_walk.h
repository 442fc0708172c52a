#pragma once
// The scan worker's walk: one folder tree, every VST 3 module in it loaded in turn (unless
// blocked) and every audio processor class handed to a callback at once.

#include "plugin_prober/scan_format.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace daw::scan {

using FoundCallback = std::function<void(const PluginDescriptor&)>;

// True when the last component's extension, lower-cased, is ".vst3" (a name whose only full
// stop is its first character has none).
bool hasVst3Extension(const std::filesystem::path& path);

// Walks `folder` depth first and calls `found` for every audio processor class.
void scanVst3Tree(const std::string& folder, const FoundCallback& found);

// "PLUGIN" TAB and the four hex fields, LF; one write, flushed.
void writePluginRecord(const PluginDescriptor& descriptor);
// The text with exactly one LF to standard output, flushed.
void writeReportLine(std::string_view text);

}  // namespace daw::scan
