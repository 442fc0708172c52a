#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/room_archive_files.h"

namespace qm::media {

// Operations on the recordings under an archive root, finished or still growing. They keep
// no state; a file-system error that is not a missing file escapes as an exception.
std::vector<RoomArchiveMetadata> listRecordings(const std::filesystem::path& root);
std::string listDocument(const std::vector<RoomArchiveMetadata>& recordings);
std::string quoteJsonText(std::string_view text);
// Copies the whole ADTS frames that overlap [fromSample, fromSample + sampleCount) into
// buffer and returns their length; 0 on any refusal or inconsistency of the files, never a
// partial range (the buffer's contents are then unspecified).
size_t exportRange(const std::filesystem::path& root, const std::string& recordingId, const std::string& dateFolder,
                   uint64_t fromSample, uint64_t sampleCount, uint64_t durableSamples, uint8_t* buffer,
                   uint32_t capacity);
bool deleteRecording(const std::filesystem::path& root, const std::string& recordingId,
                     const std::string& dateFolder);
// Removes date folders more than retentionDays before the day of nowMs, except those a
// recorder of this process is writing into.
uint32_t cleanupArchives(const std::filesystem::path& root, uint64_t nowMs, uint32_t retentionDays);

// The date folders running recorders of this process write into; cleanup leaves them alone.
void holdActiveDateFolder(const std::filesystem::path& folder);
void releaseActiveDateFolder(const std::filesystem::path& folder);

}  // namespace qm::media
