#include "connection/supervisor/engine_secrets.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace qm::connection {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::optional<std::string> nz(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<std::string> sttModelDirForEngine(const AppSettings& settings, const std::optional<std::string>& dataDir) {
  if (auto dir = nz(settings.sttModelDir)) return dir;
  if (!dataDir || dataDir->empty()) return std::nullopt;
  QDir models(QString::fromStdString(*dataDir) + "/models/stt");
  // The speech model catalogue is not part of this module: a model id names its folder
  // under models/stt once that folder exists.
  if (auto id = nz(settings.sttModelId); id && models.exists(QString::fromStdString(*id))) {
    return models.filePath(QString::fromStdString(*id)).toStdString();
  }
  return models.path().toStdString();
}

EngineSecrets::EngineSecrets(std::optional<std::string> serverUrl, std::optional<std::string> serverPin,
                             std::optional<std::string> performerCredential, std::optional<std::string> hlsUploadUrl,
                             std::optional<std::string> hlsPublishToken)
    : values_{nz(serverUrl), nz(serverPin), nz(performerCredential), nz(hlsUploadUrl), nz(hlsPublishToken)} {}

std::map<std::string, std::string> EngineSecrets::toEnv() const {
  std::map<std::string, std::string> env;
  for (int i = 0; i < 5; ++i)
    if (values_[i]) env[kNames[i]] = *values_[i];
  return env;
}

std::vector<std::string> EngineSecrets::toArgs() const {
  static const char* options[5] = {"--server-url", "--server-pin", "--performer-credential", "--hls-upload-url",
                                   "--hls-publish-token"};
  std::vector<std::string> args;
  for (int i = 0; i < 5; ++i) {
    if (values_[i]) {
      args.push_back(options[i]);
      args.push_back(*values_[i]);
    }
  }
  return args;
}

bool EngineSecrets::sameEndpoints(const EngineSecrets& o) const {
  return values_[0] == o.values_[0] && values_[1] == o.values_[1] && values_[3] == o.values_[3] &&
         values_[2] == o.values_[2];
}

size_t EngineSecrets::hashCode() const {
  size_t h = 0;
  for (const auto& v : values_) h = h * 31 + std::hash<std::string>()(v.value_or(std::string("\x01")));
  return h;
}

std::string EngineSecrets::toString() const {
  std::string out = "EngineSecrets(";
  bool first = true;
  for (int i = 0; i < 5; ++i) {
    if (!values_[i]) continue;
    if (!first) out += ", ";
    out += kNames[i];
    first = false;
  }
  return out + ")";
}

void EngineRelaySecrets::set(EngineSecrets secrets, std::optional<QDateTime> expiresAt) {
  pending_ = std::move(secrets);
  expiresAt_ = std::move(expiresAt);
}

EngineSecrets EngineRelaySecrets::takeForStart() {
  applied_ = pending_;
  appliedExpiry_ = expiresAt_;
  return pending_;
}

void EngineRelaySecrets::markStopped() {
  applied_.reset();
  appliedExpiry_.reset();
}

bool EngineRelaySecrets::restartNeeded(const QDateTime& now) const {
  if (!applied_) return false;
  if (*applied_ == pending_) return false;
  if (!applied_->sameEndpoints(pending_)) return true;
  if (!appliedExpiry_) return true;
  return *appliedExpiry_ < now.addSecs(600);
}

std::vector<std::string> EngineLaunchOptions::toArgs(int control, int telemetry, std::optional<int> httpPort) const {
  std::vector<std::string> args = {"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry),
                                   "--ready-json"};
  if (httpPort) args.insert(args.end(), {"--http-port", std::to_string(*httpPort)});
  if (lanAccess) args.insert(args.end(), {"--bind", "0.0.0.0"});
  const std::pair<const char*, const std::optional<std::string>*> paths[] = {
      {"--data-dir", &dataDir},           {"--stt-model-dir", &sttModelDir}, {"--ffmpeg", &ffmpegPath},
      {"--llm-models-dir", &llmModelsDir}, {"--vst3-dir", &vst3Dir}};
  for (const auto& [option, value] : paths) {
    if (auto v = nz(*value)) args.insert(args.end(), {option, *v});
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return args;
}

std::vector<std::string> oscEngineArgs(const AppSettings& s) {
  if (!s.oscEnabled) return {};
  std::vector<std::string> args = {"--osc-port", std::to_string(s.oscPort)};
  if (s.oscAllowNetwork) args.push_back("--osc-allow-network");
  return args;
}

EngineLaunchOptions launchOptionsFromSettings(const AppSettings& s, const std::optional<std::string>& fallbackDataDir,
                                              const EngineSecrets& secrets) {
  EngineLaunchOptions o;
  const QByteArray env = qgetenv("QUILLMERE_ENGINE_PATH");
  o.enginePath = nz(env.toStdString());
  if (!o.enginePath) o.enginePath = nz(s.enginePath);
  o.dataDir = nz(s.engineDataDir);
  if (!o.dataDir) o.dataDir = fallbackDataDir;
  o.controlPort = s.localControlPort;
  o.telemetryPort = s.localTelemetryPort;
  o.lanAccess = s.lanAccess;
  o.sttModelDir = sttModelDirForEngine(s, o.dataDir);
  o.ffmpegPath = nz(s.ffmpegPath);
  o.llmModelsDir = nz(s.llmModelsDir);
  o.vst3Dir = nz(s.vst3Dir);
  o.extraArgs = oscEngineArgs(s);
  o.secrets = secrets;
  return o;
}

const QStringList& engineExecutableNames() {
  static const QStringList names = {"quillmere_engine", "daw_native", "daw_engine"};
  return names;
}

LocateResult locateEngineExecutable(const std::optional<QString>& appFolder, const std::optional<QString>& settingsPath) {
  LocateResult result;
  const auto tryPath = [&](const QString& candidate) {
    const QString path = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    result.tried << path;
    const QFileInfo info(path);
    if (info.isFile()) result.path = path;
    return result.path.has_value();
  };
  if (settingsPath && !settingsPath->trimmed().isEmpty()) {
    const QString p = settingsPath->trimmed();
    if (tryPath(p)) return result;
    for (const auto& name : engineExecutableNames())
      if (tryPath(p + "/" + name)) return result;
  }
  if (appFolder) {
    QStringList folders = {*appFolder, *appFolder + "/engine", *appFolder + "/bin"};
#ifdef QM_ENGINE_DEV_FOLDER
    // Development builds only: the engine program in the build tree.
    folders << QStringLiteral(QM_ENGINE_DEV_FOLDER);
#endif
    for (const auto& folder : folders)
      for (const auto& name : engineExecutableNames())
        if (tryPath(folder + "/" + name)) return result;
  }
  return result;
}

}  // namespace qm::connection
