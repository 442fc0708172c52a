#pragma once
// Standard MIDI File import into a new engine MIDI project.

#include "base/qm_export.h"
#include "midi/engine_midi_project.h"
#include "midi/smf_song.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SmfImport {
bool readFile(const char* path, std::vector<uint8_t>& bytes, std::string& error);
bool toProject(const SmfSong& song, EngineMidiProject& project, std::string& error);
void importTempoAndMeter(const SmfSong& song, EngineMidiProject& project);
std::string toValidUtf8(const std::string& bytes);
}  // namespace SmfImport

// On 0 `*projectJson` holds a heap copy of the project JSON, released with qm_smf_free_string.
QM_EXPORT int32_t qm_smf_import_file_json(const char* path, char** projectJson);
