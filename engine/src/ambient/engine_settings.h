#pragma once
// A style file's settings for the render engine: fixed parameter values ("engine"), macro routes
// ("macroMap") and a target loudness ("loudness"), queued into the engine's ring.

#include <string>

namespace ambient {

class AmbientEngine;

namespace StyleLibrary {
// Queues the style's settings; they take effect at the engine's next drain. Every failure happens
// before the first queue operation, so a refused style leaves the engine untouched.
bool applyEngineSettings(AmbientEngine& engine, const std::string& stylesDir, const std::string& styleName, std::string& error);
}

}  // namespace ambient
