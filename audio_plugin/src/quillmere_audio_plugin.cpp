#include "quillmere_audio_plugin.h"
#include "quillmere_audio_plugin_entry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QThread>

#include <opus/opus.h>

#include <atomic>
#include <filesystem>
#include <cmath>
#include <optional>
#include <thread>

#include "qm_hls/hls_control.h"
#include "quillmere_audio/call_core.h"

namespace qm::audio_plugin {

using platform::MethodResult;

namespace {

std::atomic<QuillmereAudioPlugin*> gPollOwner{nullptr};
std::atomic<QuillmereAudioPlugin*> gStatusOwner{nullptr};

MethodResult invalid(const char* message) { return MethodResult::fail("invalid_argument", message); }
MethodResult failure(const char* code, const std::string& message) {
  return MethodResult::fail(code, QString::fromStdString(message));
}

bool isNumberType(const QVariant& v) {
  const int t = v.typeId();
  return t == QMetaType::Double || t == QMetaType::Int || t == QMetaType::LongLong;
}

std::optional<bool> flag(const QVariantMap& args, const char* key) {
  const auto it = args.find(QLatin1String(key));
  if (it == args.end() || it->typeId() != QMetaType::Bool) return std::nullopt;
  return it->toBool();
}

std::optional<double> finiteDouble(const QVariant& v) {
  if (!isNumberType(v)) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || !std::isfinite(static_cast<float>(d))) return std::nullopt;
  return d;
}

std::optional<float> number(const QVariantMap& args, const char* key) {
  const auto it = args.find(QLatin1String(key));
  if (it == args.end()) return std::nullopt;
  const auto d = finiteDouble(*it);
  if (!d) return std::nullopt;
  return static_cast<float>(*d);
}

std::optional<int64_t> integer(const QVariantMap& args, const char* key) {
  const auto it = args.find(QLatin1String(key));
  if (it == args.end()) return std::nullopt;
  if (it->typeId() != QMetaType::Int && it->typeId() != QMetaType::LongLong) return std::nullopt;
  return it->toLongLong();
}

std::optional<std::string> text(const QVariantMap& args, const char* key) {
  const auto it = args.find(QLatin1String(key));
  if (it == args.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString().toStdString();
}

std::optional<std::vector<float>> numberList(const QVariantMap& args, const char* key, size_t n) {
  const auto it = args.find(QLatin1String(key));
  if (it == args.end() || it->typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = it->toList();
  if (static_cast<size_t>(list.size()) != n) return std::nullopt;
  std::vector<float> values;
  values.reserve(n);
  for (const QVariant& v : list) {
    const auto d = finiteDouble(v);
    if (!d) return std::nullopt;
    values.push_back(static_cast<float>(*d));
  }
  return values;
}

std::optional<double> gain(const QVariantMap& args) {
  const auto it = args.find(QStringLiteral("gain"));
  if (it == args.end() || !isNumberType(*it)) return std::nullopt;
  const double g = it->toDouble();
  if (!std::isfinite(g) || g < 0.0 || g > 2.0) return std::nullopt;
  return g;
}

nlohmann::json toJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QString: return v.toString().toStdString();
    case QMetaType::QVariantList: {
      nlohmann::json a = nlohmann::json::array();
      for (const QVariant& item : v.toList()) a.push_back(toJson(item));
      return a;
    }
    case QMetaType::QVariantMap: {
      nlohmann::json o = nlohmann::json::object();
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) o[it.key().toStdString()] = toJson(it.value());
      return o;
    }
    default: return nullptr;
  }
}

QVariant fromJson(const nlohmann::json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return QVariant::fromValue<qlonglong>(j.get<int64_t>());
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return QString::fromStdString(j.get<std::string>());
  if (j.is_object()) {
    QVariantMap m;
    for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), fromJson(it.value()));
    return m;
  }
  return {};
}

// The session's screensaver: an inhibition cookie while the display must stay awake.
class SessionDesktopServices final : public DesktopServices {
 public:
  ~SessionDesktopServices() override { setDisplayAwake(false); }
  bool setDisplayAwake(bool awake) override {
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"));
    if (!saver.isValid()) return !awake && cookie_ == 0;
    if (awake) {
      if (cookie_ != 0) return true;
      QDBusReply<uint> reply = saver.call(QStringLiteral("Inhibit"), QStringLiteral("Quillmere"), QStringLiteral("call"));
      if (!reply.isValid()) return false;
      cookie_ = reply.value();
      return true;
    }
    if (cookie_ == 0) return true;
    saver.call(QStringLiteral("UnInhibit"), cookie_);
    cookie_ = 0;
    return true;
  }

 private:
  uint cookie_ = 0;
};

}  // namespace

bool DesktopServices::startRingtone(const std::string&, std::string& message) {
  message = "Ringtone asset was not found.";
  return false;
}

bool DesktopServices::setDisplayAwake(bool) { return false; }

MethodResult answerOffThread(const std::function<MethodResult()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return work();
  MethodResult result;
  QEventLoop loop;
  std::thread worker([&] {
    result = work();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return result;
}

// ---- the plug-in ----

QuillmereAudioPlugin::QuillmereAudioPlugin(platform::ChannelBus& bus, PluginOptions options, QObject* parent)
    : QObject(parent),
      bus_(bus),
      engine_(std::move(options.engine)),
      link_(options.linkSource ? std::move(options.linkSource) : makeSystemLinkSource()),
      desktop_(options.desktop ? std::move(options.desktop) : std::make_unique<SessionDesktopServices>()) {
  engine_.deviceWatcher().setSource(makeDeviceListComparison(engine_.deviceWatcher(), engine_.backend()));
  if (options.callSource) engine_.externalCallWatcher().setSource(std::move(options.callSource));
  bus_.setHandler(kControlChannel, platform::ChannelEnd::host,
                  [this](const QString& method, const QVariant& arguments) { return handle(method, arguments); });
  bus_.setHandler(kStatusChannel, platform::ChannelEnd::host, [this](const QString& method, const QVariant&) {
    if (method == QLatin1String("listen")) {
      status_.listen();
      return MethodResult::ok();
    }
    if (method == QLatin1String("cancel")) {
      status_.cancel();
      return MethodResult::ok();
    }
    return MethodResult::notImplemented();
  });
  pollTimer_.setInterval(250);
  statusTimer_.setInterval(100);
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    if (gPollOwner.load() == this) poll();
  });
  connect(&statusTimer_, &QTimer::timeout, this, [this] {
    if (gStatusOwner.load() == this) statusTick();
  });
  QuillmereAudioPlugin* expected = nullptr;
  if (options.pollTimer && gPollOwner.compare_exchange_strong(expected, this)) {
    ownsPollTimer_ = true;
    pollTimer_.start();
  }
}

QuillmereAudioPlugin::~QuillmereAudioPlugin() {
  pollTimer_.stop();
  if (ownsPollTimer_) gPollOwner.store(nullptr);
  stopStatusTimer();
  link_.stop();
  std::string ignored;
  engine_.shutdownAll(ignored);
  desktop_->setDisplayAwake(false);
  bus_.setHandler(kControlChannel, platform::ChannelEnd::host, {});
  bus_.setHandler(kStatusChannel, platform::ChannelEnd::host, {});
}

void QuillmereAudioPlugin::startStatusTimer() {
  if (statusTimer_.isActive()) return;
  QuillmereAudioPlugin* expected = nullptr;
  if (!gStatusOwner.compare_exchange_strong(expected, this) && expected != this) return;
  ownsStatusTimer_ = true;
  statusTimer_.start();
}

void QuillmereAudioPlugin::stopStatusTimer() {
  statusTimer_.stop();
  if (ownsStatusTimer_) {
    QuillmereAudioPlugin* self = this;
    gStatusOwner.compare_exchange_strong(self, nullptr);
    ownsStatusTimer_ = false;
  }
}

void QuillmereAudioPlugin::statusTick() {
  CallCore* core = engine_.core();
  const uint32_t feedback = core ? core->feedbackEvents.load() : 0;
  if (engine_.captureActive() || feedback != lastFeedbackCount_) status_.pushStatus();
}

QVariantMap QuillmereAudioPlugin::statusSnapshot(const QString& eventName) {
  CallCore* core = engine_.core();
  lastFeedbackCount_ = core ? core->feedbackEvents.load() : 0;
  const std::string statusText = engine_.statusText();
  const bool running = engine_.streamRunning() && !engine_.inError();
  QVariantMap m;
  m.insert("feedbackEvents", QVariant::fromValue<qlonglong>(lastFeedbackCount_));
  m.insert("feedbackGuard", core ? core->feedbackGuard.load() != 0 : false);
  m.insert("state", !statusText.empty() ? QStringLiteral("failed") : running ? QStringLiteral("running") : QStringLiteral("stopped"));
  m.insert("backend", QString::fromStdString(engine_.backend().apiName()));
  m.insert("route", QString::fromStdString(engine_.routeDescription()));
  m.insert("lifecycle", QString::fromStdString(engine_.lifecycleName()));
  m.insert("captureActive", engine_.captureActive());
  m.insert("codec", QString::fromLatin1(opus_get_version_string()));
  m.insert("message", !statusText.empty() ? QString::fromStdString(statusText) : eventName);
  m.insert("dropouts", QVariant::fromValue<qlonglong>(engine_.dropouts()));
  m.insert("encodedQueueDrops", QVariant::fromValue<qlonglong>(core ? core->sendOverflows.load() : 0));
  m.insert("playoutUnderruns", QVariant::fromValue<qlonglong>(core ? core->rx.playoutUnderruns.load() : 0));
  m.insert("backpressureCount", QVariant::fromValue<qlonglong>(core ? core->rx.backpressureCount.load() : 0));
  float peak = -120.0f;
  float rms = -120.0f;
  if (engine_.inputLevels(peak, rms)) {
    m.insert("inputLevel", std::clamp(std::pow(10.0, peak / 20.0), 0.0, 1.0));
    m.insert("inputPeakDbfs", static_cast<double>(peak));
    m.insert("inputRmsDbfs", static_cast<double>(rms));
  } else {
    m.insert("inputLevel", 0.0);
  }
  if (running) {
    m.insert("sampleRate", QVariant::fromValue<qlonglong>(engine_.streamRate()));
    m.insert("channels", 1);
    m.insert("callbackFrames", QVariant::fromValue<qlonglong>(engine_.bufferFrames()));
  }
  return m;
}

void QuillmereAudioPlugin::poll() {
  const int64_t now = engine_.clock()();
  engine_.deviceWatcher().pollSource(now);
  std::string error;
  const int32_t recovered = engine_.recoverDevices(error);
  if (recovered > 0) status_.pushStatus(QStringLiteral("route_changed"));
  if (recovered < 0) status_.pushStatus();
  if (engine_.externalCallWatcher().poll(engine_.captureActive() || engine_.playbackActive())) {
    const QString backend = QString::fromStdString(engine_.backend().apiName());
    if (engine_.externalCallEnd().load()) {
      status_.send({{"state", "interrupted"},
                    {"backend", backend},
                    {"message", "external_call"},
                    {"externalCall", "session"},
                    {"captureActive", engine_.captureActive()}});
    } else {
      const bool active = engine_.captureActive() || engine_.playbackActive();
      status_.send({{"state", active ? "running" : "stopped"}, {"backend", backend}, {"message", "external_call_ignored"}});
    }
  }
  const int32_t count = engine_.deviceWatcher().changeCount();
  if (count != lastDeviceCount_) {
    lastDeviceCount_ = count;
    status_.send({{"event", "devices"}});
  }
  if (const auto link = link_.poll()) {
    status_.send({{"event", "link"},
                  {"linkClass", QString::fromStdString(link->linkClass)},
                  {"expensive", link->expensive},
                  {"constrained", link->constrained}});
  }
}

// ---- status channel ----

void StatusStreamHandler::listen() {
  listening_ = true;
  if (plugin_->linkMonitor().isRunning()) plugin_->linkMonitor().markChanged(true);
  pushStatus();
  plugin_->startStatusTimer();
}

void StatusStreamHandler::cancel() {
  plugin_->stopStatusTimer();
  listening_ = false;
}

void StatusStreamHandler::send(const QVariantMap& map) {
  if (!listening_) return;
  plugin_->bus().invoke(kStatusChannel, platform::ChannelEnd::app, QStringLiteral("event"), map);
}

void StatusStreamHandler::pushStatus(const QString& eventName) { send(plugin_->statusSnapshot(eventName)); }

// ---- control channel ----

MethodResult QuillmereAudioPlugin::handle(const QString& method, const QVariant& arguments) {
  const QVariantMap args = arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
  if (qm_hls::HlsControl::handles(method.toStdString())) return hls(method, args);
  bool handled = false;
  for (auto part : {&QuillmereAudioPlugin::callAudio, &QuillmereAudioPlugin::devices, &QuillmereAudioPlugin::voiceDsp,
                    &QuillmereAudioPlugin::program, &QuillmereAudioPlugin::desktop}) {
    MethodResult r = (this->*part)(method, args, handled);
    if (handled) return r;
  }
  return MethodResult::notImplemented();
}

MethodResult QuillmereAudioPlugin::callAudio(const QString& method, const QVariantMap& args, bool& handled) {
  handled = true;
  std::string error;
  using Op = bool (PluginAudioEngine::*)(std::string&);
  struct Switch {
    const char* name;
    Op op;
    const char* code;
  };
  static const Switch kSwitches[] = {
      {"startCapture", &PluginAudioEngine::startCapture, "audio_start_failed"},
      {"stopCapture", &PluginAudioEngine::stopCapture, "audio_stop_failed"},
      {"startPlayback", &PluginAudioEngine::startPlayback, "audio_start_failed"},
      {"stopPlayback", &PluginAudioEngine::stopPlayback, "audio_stop_failed"},
      {"playTestTone", &PluginAudioEngine::playTestTone, "audio_test_tone_failed"},
  };
  for (const auto& s : kSwitches) {
    if (method != QLatin1String(s.name)) continue;
    const bool ok = (engine_.*s.op)(error);
    status_.pushStatus();
    return ok ? MethodResult::ok() : failure(s.code, error);
  }
  if (method == QLatin1String("setMonitor")) {
    const auto on = flag(args, "enabled");
    if (!on) return invalid("The enabled flag is required.");
    const bool ok = engine_.setMonitor(*on, error);
    status_.pushStatus();
    return ok ? MethodResult::ok() : failure("audio_reconfigure_failed", error);
  }
  if (method == QLatin1String("setMuted")) {
    const auto on = flag(args, "muted");
    if (!on) return invalid("The muted flag is required.");
    engine_.setMuted(*on);
    return MethodResult::ok();
  }
  if (method == QLatin1String("setQuality")) {
    const auto q = text(args, "quality");
    if (!q || *q != "opus") return invalid("Quality must be opus.");
    if (!engine_.setQuality(*q)) return MethodResult::fail("unsupported_quality", "The voice core rejected the quality setting.");
    return MethodResult::ok();
  }
  if (method == QLatin1String("dispose")) {
    if (!engine_.shutdownAll(error)) return failure("audio_stop_failed", error);
    status_.pushStatus();
    return MethodResult::ok();
  }
  if (method == QLatin1String("getOutputGain")) return MethodResult::ok(engine_.outputGain());
  if (method == QLatin1String("setInputGain") || method == QLatin1String("setOutputGain")) {
    const auto g = gain(args);
    if (!g) return invalid("Gain must be a finite value from 0 to 2.");
    if (method == QLatin1String("setInputGain")) {
      engine_.setInputGain(static_cast<float>(*g));
    } else {
      engine_.setOutputGain(*g);
    }
    return MethodResult::ok();
  }
  handled = false;
  return {};
}

MethodResult QuillmereAudioPlugin::devices(const QString& method, const QVariantMap& args, bool& handled) {
  handled = true;
  auto direction = [&]() -> std::optional<bool> {
    const auto d = text(args, "direction");
    if (d && *d == "input") return true;
    if (d && *d == "output") return false;
    return std::nullopt;
  };
  if (method == QLatin1String("enumerateDevices")) {
    const auto input = direction();
    if (!input) return invalid("Direction must be input or output.");
    QVariantList list;
    for (const auto& e : engine_.enumerateDevices(*input)) {
      QVariantList rates;
      for (int64_t r : e.sampleRates) rates << QVariant::fromValue<qlonglong>(r);
      list << QVariantMap{{"id", QString::fromStdString(e.id)},
                          {"name", QString::fromStdString(e.name)},
                          {"inputChannels", QVariant::fromValue<qlonglong>(e.inputChannels)},
                          {"direction", QString::fromStdString(e.direction)},
                          {"isDefault", e.isDefault},
                          {"sampleRates", rates},
                          {"preferredSampleRate", QVariant::fromValue<qlonglong>(e.preferredSampleRate)}};
    }
    return MethodResult::ok(list);
  }
  if (method == QLatin1String("selectDevice")) {
    const auto input = direction();
    if (!input) return invalid("Direction must be input or output.");
    const auto it = args.find(QStringLiteral("id"));
    const bool explicitChoice = it != args.end() && !it->isNull() &&
                                !(it->typeId() == QMetaType::QString && it->toString() == QLatin1String("default"));
    uint32_t id = 0;
    if (explicitChoice) {
      if (it->typeId() != QMetaType::QString || !engine_.parseDeviceId(it->toString().toStdString(), id)) {
        return invalid("Device id is invalid for the active RtAudio backend.");
      }
      if (!engine_.deviceSupports(id, *input)) return invalid("The selected device does not support this direction.");
    }
    std::string error;
    const bool ok = engine_.applyDeviceChoice(*input, explicitChoice, id, error);
    status_.pushStatus();
    return ok ? MethodResult::ok() : failure("device_selection_failed", error);
  }
  if (method == QLatin1String("aecRouteInfo")) {
    bool loudspeaker = false;
    int32_t formFactor = -1;
    engine_.loudspeakerRoute(loudspeaker, formFactor);
    return MethodResult::ok(QVariantMap{{"loudspeaker", loudspeaker}, {"formFactor", formFactor}});
  }
  if (method == QLatin1String("inputChannelStatus")) {
    const auto s = engine_.inputChannelStatus();
    return MethodResult::ok(QVariantMap{{"stereoActive", s.stereoActive},
                                        {"guarded", s.guarded},
                                        {"multiInput", s.multiInput},
                                        {"inputName", QString::fromStdString(s.inputName)},
                                        {"inputChannels", QVariant::fromValue<qlonglong>(s.inputChannels)}});
  }
  if (method == QLatin1String("setPlatformVoiceProcessing")) {
    std::string error;
    if (!engine_.setBluetoothHeadsetMic(flag(args, "bluetoothHeadsetMic").value_or(false), error)) {
      return failure("audio_route_failed", error);
    }
    return MethodResult::ok();
  }
  if (method == QLatin1String("setInputChannelProcessing")) {
    engine_.setInputChannelProcessing(number(args, "mask").value_or(3.0f), flag(args, "stereo").value_or(false));
    return MethodResult::ok();
  }
  handled = false;
  return {};
}

MethodResult QuillmereAudioPlugin::voiceDsp(const QString& method, const QVariantMap& args, bool& handled) {
  handled = true;
  if (method == QLatin1String("setVoiceDspSettings")) {
    const auto t = number(args, "trim"), a = number(args, "assist"), l = number(args, "loud"),
               c = number(args, "clarity"), n = number(args, "noise");
    if (!t || !a || !l || !c || !n) return invalid("All five finite Refine controls are required.");
    if (quillmere_audio_voice_dsp_set_refine(*t, *a, *l, *c, *n) != 1) {
      return MethodResult::fail("voice_dsp_busy", "The native voice DSP update queue is full.");
    }
    return MethodResult::ok();
  }
  if (method == QLatin1String("setVoiceDspProfile")) {
    const auto values = numberList(args, "values", 70);
    const auto noise = numberList(args, "noise", 257);
    const auto version = integer(args, "version");
    const auto threshold = number(args, "loudBaselineThreshold");
    const auto ratio = number(args, "loudBaselineRatio");
    if (!values || !noise || !version || !threshold || !ratio) {
      return invalid("A complete finite 70-value DSP profile, 257-bin noise print, and loud baseline are required.");
    }
    if (*version < 0 || *version > UINT32_MAX ||
        quillmere_audio_voice_dsp_set_profile(static_cast<uint32_t>(*version), values->data(), 70, noise->data(), 257,
                                              *threshold, *ratio) != 1) {
      return MethodResult::fail("voice_dsp_profile_invalid", "The native voice DSP profile is invalid or its queue is full.");
    }
    return MethodResult::ok();
  }
  const bool live = engine_.captureLive();
  // Calibration steps may wait for the fit's worker: they run off the UI thread.
  if (method == QLatin1String("retakeRoomTone")) {
    if (!live) return MethodResult::fail("capture_inactive", "Room-tone retake requires active, unmuted capture.");
    return answerOffThread([] {
      return quillmere_audio_voice_dsp_retake_room_tone() == 1
                 ? MethodResult::ok()
                 : MethodResult::fail("room_tone_unavailable", "Native room-tone capture could not start.");
    });
  }
  if (method == QLatin1String("beginCalibrationRoomTone")) {
    if (!live) return MethodResult::fail("capture_inactive", "Calibration room-tone capture requires active, unmuted capture.");
    return answerOffThread([] {
      return quillmere_audio_voice_dsp_begin_calibration_room_tone() == 1
                 ? MethodResult::ok()
                 : MethodResult::fail("room_tone_unavailable", "Native calibration room-tone capture could not start.");
    });
  }
  if (method == QLatin1String("commitCalibrationRoomTone")) {
    return answerOffThread([] { return MethodResult::ok(quillmere_audio_voice_dsp_commit_calibration_room_tone() == 1); });
  }
  if (method == QLatin1String("discardCalibrationRoomTone")) {
    return answerOffThread([] {
      quillmere_audio_voice_dsp_discard_calibration_room_tone();
      return MethodResult::ok();
    });
  }
  if (method == QLatin1String("beginCalibrationTake")) {
    const auto index = integer(args, "index");
    if (!live || !index || *index < 0 || *index > 5) {
      return MethodResult::fail("capture_inactive", "Calibration take requires active, unmuted capture and a valid index.");
    }
    const auto take = static_cast<uint32_t>(*index);
    return answerOffThread([take] {
      return quillmere_audio_voice_dsp_begin_calibration_take(take) == 1
                 ? MethodResult::ok()
                 : MethodResult::fail("calibration_take_unavailable", "The native calibration take could not start.");
    });
  }
  if (method == QLatin1String("calibrationTakeFrames")) {
    return MethodResult::ok(QVariant::fromValue<qlonglong>(
        static_cast<uint32_t>(quillmere_audio_voice_dsp_calibration_take_frames())));
  }
  if (method == QLatin1String("startCalibrationFit")) {
    return answerOffThread([] {
      return quillmere_audio_voice_dsp_start_calibration_fit() == 1
                 ? MethodResult::ok()
                 : MethodResult::fail("calibration_fit_unavailable", "Six completed takes are required before fitting.");
    });
  }
  if (method == QLatin1String("calibrationFitStatus")) {
    return MethodResult::ok(static_cast<int>(quillmere_audio_voice_dsp_calibration_fit_status()));
  }
  if (method == QLatin1String("getCalibrationProfile")) {
    return answerOffThread([] {
      std::vector<float> values(70), noise(257);
      float threshold = 0.0f, ratio = 0.0f;
      if (quillmere_audio_voice_dsp_get_calibration_profile(values.data(), 70, noise.data(), 257, &threshold, &ratio) != 1) {
        return MethodResult::fail("calibration_fit_pending", "The native calibration fit has no completed profile.");
      }
      QVariantList v, n;
      for (float x : values) v << static_cast<double>(x);
      for (float x : noise) n << static_cast<double>(x);
      return MethodResult::ok(QVariantMap{{"version", 1},
                                          {"values", v},
                                          {"noise", n},
                                          {"loudBaselineThreshold", static_cast<double>(threshold)},
                                          {"loudBaselineRatio", static_cast<double>(ratio)}});
    });
  }
  handled = false;
  return {};
}

MethodResult QuillmereAudioPlugin::program(const QString& method, const QVariantMap& args, bool& handled) {
  handled = true;
  if (method == QLatin1String("attachProgramOutputSource")) {
    const auto token = integer(args, "outputToken");
    const auto format = text(args, "format");
    if (!token || !format || (*format != "s16Mono48k" && *format != "f32Mono48k")) {
      return invalid("A 64-bit outputToken and supported format are required.");
    }
    return MethodResult::ok(engine_.attachProgramOutput(*token, *format));
  }
  if (method == QLatin1String("detachProgramOutputSource")) {
    const auto token = integer(args, "outputToken");
    if (!token) return invalid("A 64-bit outputToken is required.");
    std::string error;
    if (!engine_.detachProgramOutput(*token, error)) {
      return MethodResult::fail("program_output_detach_failed", "The native media output token could not be detached.");
    }
    return MethodResult::ok();
  }
  handled = false;
  return {};
}

MethodResult QuillmereAudioPlugin::desktop(const QString& method, const QVariantMap& args, bool& handled) {
  handled = true;
  if (method == QLatin1String("startRingtone")) {
    const std::string key = text(args, "assetKey").value_or("assets/sounds/ringtone.wav");
    std::string message;
    if (!desktop_->startRingtone(key, message)) return failure("ringtone_missing", message);
    return MethodResult::ok();
  }
  if (method == QLatin1String("stopRingtone")) {
    desktop_->stopRingtone();
    return MethodResult::ok();
  }
  if (method == QLatin1String("setDisplayAwake")) {
    const auto awake = flag(args, "awake");
    if (!awake) return invalid("The awake flag is required.");
    if (!desktop_->setDisplayAwake(*awake)) {
      return MethodResult::fail("display_awake_failed", "Windows could not update display sleep policy.");
    }
    return MethodResult::ok();
  }
  if (method == QLatin1String("requestMicrophonePermission")) {
    // Linux grants desktop programs the microphone; there is no consent store to consult.
    engine_.clearLastError();
    return MethodResult::ok(true);
  }
  if (method == QLatin1String("setExternalCallEnd")) {
    const auto on = flag(args, "enabled");
    if (!on) return invalid("The enabled flag is required.");
    engine_.externalCallEnd().store(*on);
    return MethodResult::ok();
  }
  if (method == QLatin1String("setLinkMonitor")) {
    const auto on = flag(args, "enabled");
    if (!on) return invalid("The enabled flag is required.");
    if (!*on) {
      link_.stop();
    } else if (!link_.isRunning()) {
      link_.start();
    } else {
      link_.markChanged(true);
    }
    return MethodResult::ok();
  }
  handled = false;
  return {};
}

MethodResult QuillmereAudioPlugin::hls(const QString& method, const QVariant& arguments) {
  const std::string name = method.toStdString();
  nlohmann::json json = toJson(arguments);
  auto answer = [this, name, json]() mutable {
    const bool start = name == "startHlsDecoder";
    const qm_hls::HlsPcmSubmitFn sink = start && engine_.bindMediaLibrary() ? engine_.media().submitHls : nullptr;
    qm_hls::HlsControl control(engine_.hlsPlayer(), sink);
    const qm_hls::HlsControlAnswer a = control.call(name, json);
    if (json.is_object() && json.contains("sessionTokenQuery") && json["sessionTokenQuery"].is_string()) {
      auto& query = json["sessionTokenQuery"].get_ref<std::string&>();
      std::fill(query.begin(), query.end(), '\0');
    }
    if (!a.ok) return MethodResult::fail(QString::fromStdString(a.code), QString::fromStdString(a.message));
    return MethodResult::ok(fromJson(a.value));
  };
  // A start waits for the stream's first playlist and segments: off the UI thread.
  if (name == "startHlsDecoder") return answerOffThread(answer);
  return answer();
}

}  // namespace qm::audio_plugin

extern "C" void QuillmereAudioPluginRegisterWithRegistrar(qm::platform::ChannelBus* registrar) {
  if (!registrar) return;
  if (const char* data = std::getenv("XDG_DATA_HOME"); true) {
    std::string base = data && *data ? std::string(data) : std::string(std::getenv("HOME") ? std::getenv("HOME") : "");
    if (!base.empty()) {
      if (!(data && *data)) base += "/.local/share";
      const std::filesystem::path folder = std::filesystem::path(base) / "Quillmere" / "Audio";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (!ec) quillmere_audio_voice_dsp_set_storage_directory(folder.string().c_str());
    }
  }
  // The application object owns the plug-in and destroys it when it goes away.
  new qm::audio_plugin::QuillmereAudioPlugin(*registrar, {}, QCoreApplication::instance());
}
