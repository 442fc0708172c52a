#pragma once
// Small readings of message fields that more than one screen shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::protocol {

// ---- plug-in scan diagnostics (S2C_PluginCatalog::diagnostics) ----

struct PluginProblem {
  std::string path;
  std::string reason;  // empty when the line names none
};

// The problem plug-ins named by "Problem plug-in: <path> | <reason>" lines, in order,
// without empty paths and without repeats of a path (compared without trailing
// slashes and backslashes).
std::vector<PluginProblem> parsePluginProblems(std::string_view diagnostics);

// Problems to show: those that timed out first, and none whose path is blocked.
std::vector<PluginProblem> visiblePluginProblems(std::vector<PluginProblem> problems,
                                                 const std::vector<std::string>& blockedPaths);

// ---- editor preset bar (C2S_SetEditorPresetBar::names) ----

// "Default", the saved names without any "default" (in any case), then the current
// preset when it is named, not "default" and not listed yet.
std::vector<std::string> editorPresetBarNames(const std::vector<std::string>& savedNames,
                                              std::string_view currentPreset);

// ---- rooms ----

std::string_view roomRoleName(uint8_t role);            // "" for an unknown role
std::string_view roomTransportName(uint8_t transport);  // "relay" or "mesh"
std::string_view roomRecordingKindName(uint8_t kind);   // "" above 2
std::string_view toyKindName(uint8_t kind);             // "" for an unknown kind
std::string_view toyRejectReasonName(uint8_t reason);   // "rejected" for an unknown reason

// ---- lean transport ----

enum class LeanMode : uint8_t { off = 0, autoMode = 1, force = 2 };

// ---- participants ----

// The address carried by a snapshot result message "snapshot-url:<address>", if any.
std::optional<std::string> snapshotUrl(std::string_view message);

}  // namespace qm::protocol
