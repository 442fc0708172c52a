#pragma once
// What the app hands the engine program at start: its command line, the server secrets
// (environment only, never the command line), and where the program is found.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "persistence/app_settings.h"

namespace qm::connection {

using AppSettings = persistence::AppSettings;


// The speech model folder handed to the engine: the setting when given, else a folder
// under the engine data folder.
std::optional<std::string> sttModelDirForEngine(const AppSettings& settings, const std::optional<std::string>& dataDir);

class EngineSecrets {
 public:
  static constexpr const char* kNames[5] = {"DAW_SERVER_URL", "DAW_SERVER_PIN", "DAW_PERFORMER_CREDENTIAL",
                                            "DAW_HLS_UPLOAD_URL", "DAW_HLS_PUBLISH_TOKEN"};
  EngineSecrets() = default;
  EngineSecrets(std::optional<std::string> serverUrl, std::optional<std::string> serverPin,
                std::optional<std::string> performerCredential, std::optional<std::string> hlsUploadUrl,
                std::optional<std::string> hlsPublishToken);

  const std::optional<std::string>& value(int i) const { return values_[i]; }
  std::map<std::string, std::string> toEnv() const;
  std::vector<std::string> toArgs() const;
  bool sameEndpoints(const EngineSecrets& other) const;
  size_t hashCode() const;
  std::string toString() const;  // names only, never values
  friend bool operator==(const EngineSecrets& a, const EngineSecrets& b) { return a.values_ == b.values_; }

 private:
  std::array<std::optional<std::string>, 5> values_;
};

class EngineRelaySecrets {
 public:
  void set(EngineSecrets secrets, std::optional<QDateTime> expiresAt);
  EngineSecrets takeForStart();
  void markStopped();
  bool restartNeeded(const QDateTime& now) const;

 private:
  EngineSecrets pending_;
  std::optional<QDateTime> expiresAt_;
  std::optional<EngineSecrets> applied_;
  std::optional<QDateTime> appliedExpiry_;
};

struct EngineLaunchOptions {
  std::optional<std::string> enginePath;
  int controlPort = 39999;
  int telemetryPort = 40000;
  bool lanAccess = false;
  std::optional<std::string> dataDir;
  std::optional<std::string> sttModelDir;
  std::optional<std::string> ffmpegPath;
  std::optional<std::string> llmModelsDir;
  std::optional<std::string> vst3Dir;
  std::vector<std::string> extraArgs;
  EngineSecrets secrets;

  std::vector<std::string> toArgs(int control, int telemetry, std::optional<int> httpPort) const;
};

EngineLaunchOptions launchOptionsFromSettings(const AppSettings& settings, const std::optional<std::string>& fallbackDataDir,
                                              const EngineSecrets& secrets);
std::vector<std::string> oscEngineArgs(const AppSettings& settings);

struct LocateResult {
  std::optional<QString> path;
  QStringList tried;
};

// The program's file names, in the order tried.
const QStringList& engineExecutableNames();
LocateResult locateEngineExecutable(const std::optional<QString>& appFolder, const std::optional<QString>& settingsPath);

}  // namespace qm::connection
