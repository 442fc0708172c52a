// The "Find Spoken Words" dialog offscreen: Enter steps, and reopening shows the last search.

#include "projects/find_spoken_dialog.h"

#include "ui/kit/qm_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace qm::projects;
namespace proto = qm::protocol;

int argc = 1;
char arg0[] = "app_projects_dialog_tests";
char* argv[] = {arg0, nullptr};

TEST(FindSpokenDialog, EnterStepsAndReopeningRestores) {
    if (!qApp) new QApplication(argc, argv);
    SpokenSource source;
    source.clips = [] {
        std::vector<proto::ClipDto> clips(2);
        clips[0].id = 3;
        clips[0].timelineStart = 5;
        clips[1].id = 9;
        clips[1].timelineStart = 1;
        return clips;
    };
    source.transcripts = [] {
        SpokenTranscripts t;
        proto::ClipTranscriptWordDto w;
        w.text = "take";
        t[3] = {w};
        t[9] = {w};
        return t;
    };
    std::vector<std::int64_t> selected;
    QWidget window;
    window.resize(800, 500);
    window.show();
    auto* route = showFindSpokenDialog(&window, source, [&](std::int64_t id) { selected.push_back(id); });
    auto* dialog = route->findChild<FindSpokenDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->statusLabel()->text(), QString::fromUtf8(kFindSpokenPrompt));
    EXPECT_FALSE(dialog->button(QStringLiteral("Next \u25B6"))->props().onPressed) << "nothing to step through yet";
    dialog->field()->setText(QStringLiteral("take"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("Match 1 of 2"));
    EXPECT_TRUE(dialog->button(QStringLiteral("Next \u25B6"))->props().onPressed);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(selected, (std::vector<std::int64_t>{9, 3}));
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(QM_BINARY_DIR "/screenshots"));
    window.grab().save(QStringLiteral(QM_BINARY_DIR "/screenshots/find_spoken_dialog.png"));
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    QCoreApplication::processEvents();

    route = showFindSpokenDialog(&window, source, [&](std::int64_t id) { selected.push_back(id); });
    dialog = route->findChild<FindSpokenDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("take"));
    EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("Match 2 of 2"));
    QTest::keyClick(dialog->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selected.back(), 9);
    dialog->button(QStringLiteral("Close"))->props().onPressed();
}

}  // namespace
