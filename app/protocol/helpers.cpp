#include "protocol/helpers.h"

#include <algorithm>
#include <cctype>

namespace qm::protocol {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view withoutTrailingSlashes(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<PluginProblem> parsePluginProblems(std::string_view diagnostics) {
  static constexpr std::string_view kMarker = "Problem plug-in: ";
  std::vector<PluginProblem> out;
  std::vector<std::string> seen;
  while (!diagnostics.empty()) {
    const size_t nl = diagnostics.find('\n');
    std::string_view line = diagnostics.substr(0, nl);
    diagnostics = nl == std::string_view::npos ? std::string_view() : diagnostics.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + kMarker.size());
    PluginProblem p;
    if (const size_t bar = rest.rfind(" | "); bar != std::string_view::npos) {
      p.path = trim(rest.substr(0, bar));
      p.reason = trim(rest.substr(bar + 3));
    } else {
      p.path = trim(rest);
    }
    if (p.path.empty()) continue;
    std::string key(withoutTrailingSlashes(p.path));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<PluginProblem> visiblePluginProblems(std::vector<PluginProblem> problems,
                                                 const std::vector<std::string>& blockedPaths) {
  std::erase_if(problems, [&](const PluginProblem& p) {
    return std::find(blockedPaths.begin(), blockedPaths.end(), p.path) != blockedPaths.end();
  });
  std::stable_partition(problems.begin(), problems.end(),
                        [](const PluginProblem& p) { return lower(p.reason).find("timed out") != std::string::npos; });
  return problems;
}

std::vector<std::string> editorPresetBarNames(const std::vector<std::string>& savedNames,
                                              std::string_view currentPreset) {
  std::vector<std::string> names = {"Default"};
  for (const auto& n : savedNames)
    if (lower(n) != "default") names.push_back(n);
  if (!currentPreset.empty() && lower(currentPreset) != "default" &&
      std::find(names.begin(), names.end(), currentPreset) == names.end()) {
    names.emplace_back(currentPreset);
  }
  return names;
}

std::string_view roomRoleName(uint8_t role) {
  static constexpr std::string_view kNames[] = {"listener", "controller", "speaker", "performer", "observer"};
  return role < std::size(kNames) ? kNames[role] : std::string_view();
}

std::string_view roomTransportName(uint8_t transport) { return transport == 1 ? "relay" : "mesh"; }

std::string_view roomRecordingKindName(uint8_t kind) {
  static constexpr std::string_view kNames[] = {"audio", "video", "screen"};
  return kind < std::size(kNames) ? kNames[kind] : std::string_view();
}

std::string_view toyKindName(uint8_t kind) {
  static constexpr std::string_view kNames[] = {"TOY_STATUS", "TOY_GRANT",   "TOY_HELLO", "TOY_CTRL",
                                                "TOY_PATTERN", "TOY_STOP", "TOY_BALL"};
  return kind < std::size(kNames) ? kNames[kind] : std::string_view();
}

std::string_view toyRejectReasonName(uint8_t reason) {
  static constexpr std::string_view kNames[] = {
      "unknown_kind", "not_adult_room",  "age_confirmation_required", "too_large", "bad_target", "bad_version",
      "bad_payload",  "not_participant", "no_host",                   "no_recipient", "no_consent", "not_host"};
  return reason < std::size(kNames) ? kNames[reason] : std::string_view("rejected");
}

std::optional<std::string> snapshotUrl(std::string_view message) {
  static constexpr std::string_view kPrefix = "snapshot-url:";
  if (!message.starts_with(kPrefix)) return std::nullopt;
  return std::string(message.substr(kPrefix.size()));
}

}  // namespace qm::protocol
