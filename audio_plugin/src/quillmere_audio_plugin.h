#pragma once
// The audio plug-in object: decodes each call of "quillmere_audio/control", checks its
// arguments, drives the engine and answers; pushes snapshots and events on "quillmere_audio/status".
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <string>

#include "platform/channel_bus.h"
#include "plugin_audio_engine.h"

namespace qm::audio_plugin {

inline const QString kControlChannel = QStringLiteral("quillmere_audio/control");
inline const QString kStatusChannel = QStringLiteral("quillmere_audio/status");

// The ringtone and the display's sleep policy, which other parts of the desktop shell provide.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  virtual bool startRingtone(const std::string& assetKey, std::string& message);
  virtual void stopRingtone() {}
  virtual bool setDisplayAwake(bool awake);
};

struct PluginOptions {
  EngineOptions engine;
  std::unique_ptr<NetworkLinkMonitor::Source> linkSource;   // the system's when empty
  std::unique_ptr<ExternalCallWatcher::Source> callSource;  // none when empty
  std::unique_ptr<DesktopServices> desktop;                 // the session bus's when empty
  bool pollTimer = true;
};

class QuillmereAudioPlugin;

// The status channel's stream handler: keeps the app's listening state, starts and stops the
// status timer. Events travel to the app end of the channel as the method "event".
class StatusStreamHandler {
 public:
  explicit StatusStreamHandler(QuillmereAudioPlugin* plugin) : plugin_(plugin) {}
  void listen();
  void cancel();
  void send(const QVariantMap& map);
  void pushStatus(const QString& eventName = {});
  bool listening() const { return listening_; }

 private:
  QuillmereAudioPlugin* plugin_;
  bool listening_ = false;
};

class QuillmereAudioPlugin : public QObject {
  Q_OBJECT
 public:
  QuillmereAudioPlugin(platform::ChannelBus& bus, PluginOptions options = {}, QObject* parent = nullptr);
  ~QuillmereAudioPlugin() override;

  platform::MethodResult handle(const QString& method, const QVariant& arguments);
  QVariantMap statusSnapshot(const QString& eventName);
  // The 250 ms poll: recovery, outside calls, device changes, link.
  void poll();
  void statusTick();
  void startStatusTimer();
  void stopStatusTimer();

  PluginAudioEngine& engine() { return engine_; }
  NetworkLinkMonitor& linkMonitor() { return link_; }
  platform::ChannelBus& bus() { return bus_; }
  StatusStreamHandler& status() { return status_; }
  bool statusTimerRunning() const { return statusTimer_.isActive(); }

 private:
  platform::MethodResult callAudio(const QString& method, const QVariantMap& args, bool& handled);
  platform::MethodResult devices(const QString& method, const QVariantMap& args, bool& handled);
  platform::MethodResult voiceDsp(const QString& method, const QVariantMap& args, bool& handled);
  platform::MethodResult program(const QString& method, const QVariantMap& args, bool& handled);
  platform::MethodResult desktop(const QString& method, const QVariantMap& args, bool& handled);
  platform::MethodResult hls(const QString& method, const QVariant& arguments);

  platform::ChannelBus& bus_;
  PluginAudioEngine engine_;
  NetworkLinkMonitor link_;
  std::unique_ptr<DesktopServices> desktop_;
  StatusStreamHandler status_{this};
  QTimer pollTimer_;
  QTimer statusTimer_;
  uint32_t lastFeedbackCount_ = 0;
  int32_t lastDeviceCount_ = 0;
  bool ownsPollTimer_ = false;
  bool ownsStatusTimer_ = false;
};

// Runs `work` on a worker thread while the calling thread keeps its event loop turning, and
// returns its answer: long steps (a calibration fit's join, a stream start) never freeze the UI.
platform::MethodResult answerOffThread(const std::function<platform::MethodResult()>& work);

}  // namespace qm::audio_plugin
