#pragma once
// What the project document needs of the ambient generator: its instrument track and that
// track's JSON form. The generator's own area installs the codec; until one
// is installed an instrument track can be loaded only as absent and is refused on save, so a
// project never silently loses it.

#include <cstdint>
#include <functional>
#include <string>

namespace daw {

struct AmbientTrackSettings {
    bool present = false;  // the project has an instrument track
    // The whole instrument-track JSON object as text: settings, clips and lanes.
    std::string json;
    // Not empty when the file's object could not be read: `json` then holds that object as the
    // file had it, and a save writes it back unchanged instead of the defaults.
    std::string readError;
};

struct AmbientTrackCodec {
    std::function<std::string(const AmbientTrackSettings&)> toJson;
    std::function<bool(const std::string&, AmbientTrackSettings&, std::string&)> fromJson;
};

class AmbientTrack {
public:
    // The JSON text of the instrument track (an object). Throws std::runtime_error when no
    // codec is installed.
    static std::string toJson(const AmbientTrackSettings& settings);
    // Parses `text` into `settings`; false with `error` when it is not usable.
    static bool fromJson(const std::string& text, AmbientTrackSettings& settings, std::string& error);
    // Installs (or, with empty functions, removes) the generator's codec.
    static void setCodec(AmbientTrackCodec codec);
};

}  // namespace daw
