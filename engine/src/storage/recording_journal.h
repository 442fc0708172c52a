#pragma once
// The recovery journal of a running take: written beside the take file (its name +
// ".journal") before a project that refers to the take is saved, and read when the project
// is loaded with recovery asked, to bring the take's RF64 header in line with the durable
// checkpoint the saved project relies on.

#include "storage/project_snapshot.h"
#include "storage/take_record.h"

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

namespace daw {

class RecordingJournal {
public:
    // The journal text; false when the stream went bad.
    static bool write(const TakeRecord& record, std::ostream& out);
    // Replaces journalPath durably (writeFileAtomically): a reader sees the old or the new record.
    static bool commit(const TakeRecord& record, const std::filesystem::path& journalPath);
    // Reads one journal; `record` is filled only when the whole journal is valid.
    static bool parse(std::istream& in, TakeRecord& record);
    static bool repairHeader(const TakeRecord& record, const std::filesystem::path& takeFile, std::string& error);
    // Repairs every take inside projectFolder that a clip of the project uses and that has a
    // journal. Takes outside the folder are never examined.
    static bool recover(const ProjectSnapshot& project, const std::filesystem::path& projectFolder, std::string& error);
};

}  // namespace daw
