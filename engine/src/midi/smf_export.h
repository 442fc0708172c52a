#pragma once
// Standard MIDI File export of the engine MIDI project, the SMF family's C interface and its
// shared result codes and per-thread last-error text.

#include "base/qm_export.h"
#include "midi/engine_midi_project.h"
#include "midi/smf_song.h"

#include <cstdint>
#include <string>
#include <vector>

// Result codes of the qm_smf_* functions.
enum SmfResult : int32_t {
    kSmfOk = 0,
    kSmfBadArgument = 1,
    kSmfFileError = 2,
    kSmfContentRejected = 3,
    kSmfInternalError = 4,
};

struct SmfExportOptions {
    uint32_t format = 1;
    std::vector<uint64_t> clipIds;  // empty: every clip
};

namespace SmfExport {
SmfSong build(const EngineMidiProject& project, const SmfExportOptions& options);
int32_t writeFile(const char* projectJson, const char* path, int32_t format, const char* clipIdsJson);
// Replaces `path` with the bytes through the engine's durable whole-file replacement
// (daw::writeFileAtomically), so a failure never leaves a truncated file behind. Error texts:
// "cannot create file" when the temporary cannot be made, else "write error".
bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
}  // namespace SmfExport

// The calling thread's SMF last-error text.
void smfSetLastError(std::string text);

QM_EXPORT int32_t qm_smf_export_file(const char* projectJson, const char* path, int32_t format);
QM_EXPORT int32_t qm_smf_export_clips_file(const char* projectJson, const char* path, int32_t format,
                                           const char* clipIdsJson);
QM_EXPORT const char* qm_smf_last_error(void);
QM_EXPORT void qm_smf_free_string(char* text);
