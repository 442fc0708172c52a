#include "l10n/studio_localizations.h"

#include <QObject>
#include <QWidget>

namespace {
QString num(int v) { return QString::number(v); }  // plain integer, no grouping
}  // namespace

QString StudioLocalizationsEn::networkHelpDialogAdapter(const QString &adapter) const { return "Adapter: " + adapter; }
QString StudioLocalizationsEn::networkHelpDialogWindowsIp(const QString &address) const { return "Windows IP: " + address; }
QString StudioLocalizationsEn::networkHelpDialogDawWsPort(int port) const { return "DAW WS Port: " + num(port); }
QString StudioLocalizationsEn::networkHelpDialogTelemetryPort(int port) const { return "Telemetry Port: " + num(port); }
QString StudioLocalizationsEn::engineHostScreenLogs(const QString &location) const { return "Logs: " + location; }

QString StudioLocalizationsEn::addServerFlowStudioAccessForPerformer(const QString &server, const QString &host,
                                                                     const QString &performer) const {
  return server + " (" + host + ")\nVuduvu access for performer \"" + performer + "\".";
}

QString StudioLocalizationsEn::callQualityActive(const QString &quality) const { return "Audio quality: " + quality; }
QString StudioLocalizationsEn::callWaitingFor(const QString &name, const QString &time) const {
  return "Waiting for " + name + "... " + time + " left";
}
QString StudioLocalizationsEn::callElsewhere(const QString &name) const {
  return "Your call with " + name + " is running on another device";
}
QString StudioLocalizationsEn::callElsewhereGroup(const QString &group) const {
  return "The call in " + group + " is running on another device";
}
QString StudioLocalizationsEn::driveModeValueHz(int value) const { return num(value) + " Hz"; }
QString StudioLocalizationsEn::driveModeValueMs(int value) const { return num(value) + " ms"; }
QString StudioLocalizationsEn::driveModeValueDb(int value) const { return num(value) + " dB"; }
QString StudioLocalizationsEn::chatMutedAnnounce(const QString &name) const { return "Notifications from " + name + " are muted"; }
QString StudioLocalizationsEn::chatUnmutedAnnounce(const QString &name) const { return "Notifications from " + name + " are on"; }

QString StudioLocalizationsEn::railNewNotifications(int count) const {
  // English plural rules: "one" is exactly 1, everything else (0 included) is "other".
  if (count == 1) return QStringLiteral("1 new notification");
  return num(count) + " new notifications";
}

QString StudioLocalizationsEn::liveStatusChipConnected(int count) const { return num(count) + " connected"; }
QString StudioLocalizationsEn::peopleAreRecording(int count) const { return num(count) + " people are recording"; }

QString StudioLocalizationsEn::personIsRecording(const QString &name, const QString &kind) const {
  QString what = QStringLiteral("audio");
  if (kind == QLatin1String("video")) what = QStringLiteral("video");
  else if (kind == QLatin1String("screen")) what = QStringLiteral("the screen");
  return name + " is recording " + what;
}

QString StudioLocalizationsEn::voiceTierChipLabel(const QString &tier) const { return "Voice quality: " + tier; }
QString StudioLocalizationsEn::voiceEngineStatusBlocked(const QString &status) const { return "Engine status: " + status; }
QString StudioLocalizationsEn::fxChainPanelLoadFailed(const QString &error) const { return "Load failed: " + error; }
QString StudioLocalizationsEn::pluginBrowserText(int count) const { return "(" + num(count) + ")"; }
QString StudioLocalizationsEn::projectBrowserViewTracks(const QString &a, const QString &b, const QString &count) const {
  return a + QStringLiteral("  ·  ") + b + QStringLiteral("  ·  ") + count + " tracks";
}
QString StudioLocalizationsEn::safetyDialogsText(const QString &a, const QString &b) const { return a + ": " + b; }
QString StudioLocalizationsEn::creativeConfigModalText(const QString &a, const QString &b) const { return a + " " + b; }
QString StudioLocalizationsEn::rowPartsText(const QString &label) const { return label + ":"; }
QString StudioLocalizationsEn::scriptPanelSegments(int count) const { return num(count) + " segments"; }
QString StudioLocalizationsEn::teleprompterPageWpm(int wpm) const { return num(wpm) + " wpm"; }
QString StudioLocalizationsEn::nativeRoomChatPanelText(const QString &a, const QString &b) const { return a + b; }

bool StudioLocalizationsDelegate::isSupported(const QLocale &locale) const {
  return locale.language() == QLocale::English;
}

std::shared_ptr<const StudioLocalizations> StudioLocalizationsDelegate::load(const QLocale &locale) const {
  return lookupStudioLocalizations(locale);
}

std::shared_ptr<const StudioLocalizations> lookupStudioLocalizations(const QLocale &locale) {
  if (locale.language() == QLocale::English) return std::make_shared<StudioLocalizationsEn>(QStringLiteral("en"));
  throw StudioLocalizationsError(
      ("StudioLocalizations.delegate failed to load unsupported locale \"" + locale.name() +
       "\". The studio ships English texts only; add a catalogue beside StudioLocalizationsEn to support it.")
          .toStdString());
}

const StudioLocalizationsDelegate StudioL10n::delegate{};

const std::vector<QLocale> &StudioL10n::supportedLocales() {
  static const std::vector<QLocale> locales{QLocale(QLocale::English)};
  return locales;
}

namespace {
// Holds a catalogue as a child object of the widget that provides it.
class CatalogueHolder : public QObject {
 public:
  CatalogueHolder(QObject *parent, std::shared_ptr<const StudioLocalizations> c) : QObject(parent), catalogue(std::move(c)) {}
  std::shared_ptr<const StudioLocalizations> catalogue;
};

CatalogueHolder *holderOf(const QObject *o) {
  for (QObject *child : o->children()) {
    if (auto *h = dynamic_cast<CatalogueHolder *>(child)) return h;
  }
  return nullptr;
}
}  // namespace

std::shared_ptr<const StudioLocalizations> StudioL10n::l10n(const QWidget *context) {
  for (const QWidget *w = context; w; w = w->parentWidget()) {
    if (CatalogueHolder *h = holderOf(w)) return h->catalogue;
  }
  return std::make_shared<StudioLocalizationsEn>(QStringLiteral("en"));
}

void StudioL10n::provide(QWidget *root, std::shared_ptr<const StudioLocalizations> catalogue) {
  if (CatalogueHolder *h = holderOf(root)) {
    h->catalogue = std::move(catalogue);
    return;
  }
  new CatalogueHolder(root, std::move(catalogue));
}
