#pragma once

#include <QLocale>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

class QWidget;

// The catalogue of the studio's user-visible texts. Screens ask it for their texts so that
// every text lives in one place and further languages can be added beside English.
class StudioLocalizations {
 public:
  explicit StudioLocalizations(QString localeName) : localeName(std::move(localeName)) {}
  virtual ~StudioLocalizations() = default;

  const QString localeName;

#define QM_L10N_PLAIN(key, text) virtual QString key() const = 0;
#include "l10n/plain_texts.def"
#undef QM_L10N_PLAIN

  virtual QString networkHelpDialogAdapter(const QString &adapter) const = 0;
  virtual QString networkHelpDialogWindowsIp(const QString &address) const = 0;
  virtual QString networkHelpDialogDawWsPort(int port) const = 0;
  virtual QString networkHelpDialogTelemetryPort(int port) const = 0;
  virtual QString engineHostScreenLogs(const QString &location) const = 0;
  virtual QString addServerFlowStudioAccessForPerformer(const QString &server, const QString &host,
                                                        const QString &performer) const = 0;
  virtual QString callQualityActive(const QString &quality) const = 0;
  virtual QString callWaitingFor(const QString &name, const QString &time) const = 0;
  virtual QString callElsewhere(const QString &name) const = 0;
  virtual QString callElsewhereGroup(const QString &group) const = 0;
  virtual QString driveModeValueHz(int value) const = 0;
  virtual QString driveModeValueMs(int value) const = 0;
  virtual QString driveModeValueDb(int value) const = 0;
  virtual QString chatMutedAnnounce(const QString &name) const = 0;
  virtual QString chatUnmutedAnnounce(const QString &name) const = 0;
  virtual QString railNewNotifications(int count) const = 0;
  virtual QString liveStatusChipConnected(int count) const = 0;
  virtual QString peopleAreRecording(int count) const = 0;
  virtual QString personIsRecording(const QString &name, const QString &kind) const = 0;
  virtual QString voiceTierChipLabel(const QString &tier) const = 0;
  virtual QString voiceEngineStatusBlocked(const QString &status) const = 0;
  virtual QString fxChainPanelLoadFailed(const QString &error) const = 0;
  virtual QString pluginBrowserText(int count) const = 0;
  virtual QString projectBrowserViewTracks(const QString &a, const QString &b, const QString &count) const = 0;
  virtual QString safetyDialogsText(const QString &a, const QString &b) const = 0;
  virtual QString creativeConfigModalText(const QString &a, const QString &b) const = 0;
  virtual QString rowPartsText(const QString &label) const = 0;
  virtual QString scriptPanelSegments(int count) const = 0;
  virtual QString teleprompterPageWpm(int wpm) const = 0;
  virtual QString nativeRoomChatPanelText(const QString &a, const QString &b) const = 0;
};

class StudioLocalizationsEn final : public StudioLocalizations {
 public:
  explicit StudioLocalizationsEn(QString localeName = QStringLiteral("en"))
      : StudioLocalizations(std::move(localeName)) {}

#define QM_L10N_PLAIN(key, text) QString key() const override { return QStringLiteral(text); }
#include "l10n/plain_texts.def"
#undef QM_L10N_PLAIN

  QString networkHelpDialogAdapter(const QString &adapter) const override;
  QString networkHelpDialogWindowsIp(const QString &address) const override;
  QString networkHelpDialogDawWsPort(int port) const override;
  QString networkHelpDialogTelemetryPort(int port) const override;
  QString engineHostScreenLogs(const QString &location) const override;
  QString addServerFlowStudioAccessForPerformer(const QString &server, const QString &host,
                                                const QString &performer) const override;
  QString callQualityActive(const QString &quality) const override;
  QString callWaitingFor(const QString &name, const QString &time) const override;
  QString callElsewhere(const QString &name) const override;
  QString callElsewhereGroup(const QString &group) const override;
  QString driveModeValueHz(int value) const override;
  QString driveModeValueMs(int value) const override;
  QString driveModeValueDb(int value) const override;
  QString chatMutedAnnounce(const QString &name) const override;
  QString chatUnmutedAnnounce(const QString &name) const override;
  QString railNewNotifications(int count) const override;
  QString liveStatusChipConnected(int count) const override;
  QString peopleAreRecording(int count) const override;
  QString personIsRecording(const QString &name, const QString &kind) const override;
  QString voiceTierChipLabel(const QString &tier) const override;
  QString voiceEngineStatusBlocked(const QString &status) const override;
  QString fxChainPanelLoadFailed(const QString &error) const override;
  QString pluginBrowserText(int count) const override;
  QString projectBrowserViewTracks(const QString &a, const QString &b, const QString &count) const override;
  QString safetyDialogsText(const QString &a, const QString &b) const override;
  QString creativeConfigModalText(const QString &a, const QString &b) const override;
  QString rowPartsText(const QString &label) const override;
  QString scriptPanelSegments(int count) const override;
  QString teleprompterPageWpm(int wpm) const override;
  QString nativeRoomChatPanelText(const QString &a, const QString &b) const override;
};

// Raised for a locale whose language the studio has no texts for.
class StudioLocalizationsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The loader the app registers for its texts. Qt already reads deprecated language codes
// ("iw", "in") as their current ones, so the support test sees the canonical language.
class StudioLocalizationsDelegate {
 public:
  bool isSupported(const QLocale &locale) const;
  // Synchronous: the catalogue is ready at once.
  std::shared_ptr<const StudioLocalizations> load(const QLocale &locale) const;
  bool shouldReload() const { return false; }
};

std::shared_ptr<const StudioLocalizations> lookupStudioLocalizations(const QLocale &locale);

struct StudioL10n {
  static const StudioLocalizationsDelegate delegate;
  static const std::vector<QLocale> &supportedLocales();

  // The catalogue the widget tree provides at this place (set with provide()); English when
  // no ancestor provides one.
  static std::shared_ptr<const StudioLocalizations> l10n(const QWidget *context);
  static void provide(QWidget *root, std::shared_ptr<const StudioLocalizations> catalogue);
};
