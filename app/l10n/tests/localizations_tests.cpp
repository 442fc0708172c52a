#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "l10n/studio_localizations.h"

namespace {

TEST(Localizations, ValueTextsFollowTheirRules) {
  const StudioLocalizationsEn en;
  struct Case {
    QString got, expected;
  };
  const Case cases[] = {
      {en.railNewNotifications(1), "1 new notification"},
      {en.railNewNotifications(0), "0 new notifications"},
      {en.railNewNotifications(2), "2 new notifications"},
      {en.railNewNotifications(1000), "1000 new notifications"},  // no grouping
      {en.personIsRecording("Ana", "screen"), "Ana is recording the screen"},
      {en.personIsRecording("Ana", "video"), "Ana is recording video"},
      {en.personIsRecording("Ana", "mic"), "Ana is recording audio"},
      {en.addServerFlowStudioAccessForPerformer("Hall", "hall.example", "mira"),
       "Hall (hall.example)\nVuduvu access for performer \"mira\"."},
      {en.projectBrowserViewTracks("A", "B", "3"), QString::fromUtf8("A  \u00B7  B  \u00B7  3 tracks")},
      {en.callWaitingFor("Bo", "0:30"), "Waiting for Bo... 0:30 left"},
      {en.networkHelpDialogDawWsPort(39999), "DAW WS Port: 39999"},
      {en.nativeRoomChatPanelText("a", "b"), "ab"},
      {en.voiceBackToEditor(), QString::fromUtf8("\u2039 Editor")},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Localizations, OnlyEnglishLocalesAreSupported) {
  const StudioLocalizationsDelegate &d = StudioL10n::delegate;
  EXPECT_TRUE(d.isSupported(QLocale("en")));
  EXPECT_TRUE(d.isSupported(QLocale("en_GB")));
  EXPECT_FALSE(d.isSupported(QLocale("iw")));  // read as Hebrew
  EXPECT_FALSE(d.shouldReload());
  auto gb = d.load(QLocale("en_GB"));
  EXPECT_EQ(gb->localeName, "en");
  EXPECT_EQ(gb->voiceLayersTitle(), "Layers");
  try {
    lookupStudioLocalizations(QLocale("de_DE"));
    FAIL() << "German must be refused";
  } catch (const StudioLocalizationsError &e) {
    EXPECT_EQ(std::string(e.what()).rfind("StudioLocalizations.delegate failed to load unsupported locale \"de_DE\"", 0), 0u)
        << e.what();
  }
}


TEST(Localizations, AccessorFindsTheProvidedCatalogueOrFallsBackToEnglish) {
  int argc = 1;
  char name[] = "l10n_tests";
  char *argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  char runtimeDir[] = "/tmp/qm-l10n-XXXXXX";  // mkdtemp makes it 0700, as Qt wants
  if (mkdtemp(runtimeDir)) qputenv("XDG_RUNTIME_DIR", runtimeDir);
  QApplication app(argc, argv);
  QWidget root;
  QWidget *inner = new QWidget(&root);
  QWidget outside;
  auto provided = std::make_shared<StudioLocalizationsEn>("en");
  StudioL10n::provide(&root, provided);
  EXPECT_EQ(StudioL10n::l10n(inner).get(), provided.get());
  auto fallback = StudioL10n::l10n(&outside);
  EXPECT_NE(fallback.get(), provided.get());
  EXPECT_EQ(fallback->localeName, "en");
  EXPECT_EQ(fallback->setupSoftwareLicenses(), "Software Licenses");
}

}  // namespace
