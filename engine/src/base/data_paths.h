#pragma once
// The engine data folder, the places derived from it or from the start configuration, and the
// one-time import of an older installation's data.
//
// Linux names: the data folder is $XDG_DATA_HOME/Quillmere/Engine ($HOME/.local/share when
// XDG_DATA_HOME is unset), DAW_DATA_DIR or --data-dir overriding it. Nothing is cached: every call
// reads the environment again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct EngineConfig;

// The data folder, created with its parents when missing (a failure is passed over).
std::filesystem::path engineDataDir();
void setDataDirOverride(const std::filesystem::path& path);
std::filesystem::path ensureDataSubdir(const std::string& name);
// DAW_CONFIG when set and not empty, else engine.ini in the data folder. Neither is created.
std::filesystem::path engineIniPath();
// HOME, else USERPROFILE, else ".".
std::filesystem::path userProfileDir();
std::string getEnvString(const char* name);
// Folder of the running program's executable.
std::filesystem::path engineModuleDir();

std::filesystem::path vst3DirFor(const EngineConfig& config);
std::filesystem::path defaultVst3Dir();
std::filesystem::path defaultLlamaServerPath(const EngineConfig& config);
std::filesystem::path llamaServerPathFor(const EngineConfig& config, const std::string& backend);
std::filesystem::path llmModelsDir(const EngineConfig& config);
std::string findSttModelDir(const EngineConfig& config);

// The file for the next recorded take: <folder>/<base>/<base>_<tag>_take_NN.wav. Throws
// std::filesystem::filesystem_error when the folder cannot be made or listed.
std::filesystem::path scanTakeFolders(const std::filesystem::path& folder, const std::string& baseName,
                                      const std::string& tag);
std::string formatLocalTimestamp();
std::uint64_t availableMemoryBytes();
std::uint64_t totalMemoryBytes();

// Legacy import: the data of an older installation (DAW_LEGACY_DIR, else the program's folder)
// copied once into the data folder; a marker file stops later runs.
struct LegacyImportReport {
    bool ran = false;
    std::uint64_t copied = 0;
    std::uint64_t alreadyPresent = 0;
    std::vector<std::string> errors;
};

const std::vector<std::string>& dataSubdirNames();
const std::vector<std::string>& dataFileNames();
void runLegacyMigrationOnce(LegacyImportReport& report);
void importLegacyData(LegacyImportReport& report, const std::filesystem::path& source,
                      const std::filesystem::path& target);
bool hasLegacyData(const std::filesystem::path& source);
void copyLegacyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    LegacyImportReport& report);
void migrateLegacyIniKeys(const std::filesystem::path& source, const std::filesystem::path& target,
                          LegacyImportReport& report);

namespace engine_host {
// The projects and imports folders of the data folder (not created here).
std::filesystem::path projectsDir();
std::filesystem::path importsDir();
}  // namespace engine_host
