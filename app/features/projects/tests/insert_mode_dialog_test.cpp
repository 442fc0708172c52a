// The "INSERT SOUND" question offscreen: its answers, tapping a description, and a screenshot.

#include "projects/insert_mode_dialog.h"

#include "ui/kit/qm_controls.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace qm::projects;

int argc = 1;
char arg0[] = "app_projects_dialog_tests";
char* argv[] = {arg0, nullptr};

struct Shown {
    QWidget window;
    std::optional<std::optional<InsertMode>> answer;
    QmDialogRoute* route = nullptr;
    InsertModeDialog* dialog = nullptr;
    Shown() {
        window.resize(800, 500);
        window.show();
        route = showInsertModeDialog(&window, [this](std::optional<InsertMode> m) { answer = m; });
        dialog = route->findChild<InsertModeDialog*>();
        QCoreApplication::processEvents();
    }
};

TEST(InsertModeDialog, Answers) {
    if (!qApp) new QApplication(argc, argv);
    {
        Shown s;
        ASSERT_TRUE(s.dialog);
        EXPECT_EQ(s.dialog->selected(), InsertMode::inPlace);
        QDir().mkpath(QStringLiteral(QM_BINARY_DIR "/screenshots"));
        s.window.grab().save(QStringLiteral(QM_BINARY_DIR "/screenshots/insert_mode_dialog.png"));
        s.dialog->insertButton()->props().onPressed();
        ASSERT_TRUE(s.answer);
        EXPECT_EQ(*s.answer, InsertMode::inPlace);
    }
    {
        Shown s;
        auto* cut = s.dialog->row(InsertMode::cutAndFill);
        QTest::mouseClick(cut->descriptionLabel(), Qt::LeftButton);
        EXPECT_EQ(s.dialog->selected(), InsertMode::cutAndFill) << "tapping the description selects its option";
        EXPECT_TRUE(cut->selected());
        EXPECT_FALSE(s.dialog->row(InsertMode::inPlace)->selected());
        s.dialog->cancelButton()->props().onPressed();
        ASSERT_TRUE(s.answer);
        EXPECT_EQ(*s.answer, std::nullopt);
    }
}

TEST(InsertModeDialog, RadioPainters) {
    if (!qApp) new QApplication(argc, argv);
    const auto centre = [](void (*paint)(QPainter&, const QRectF&, bool), bool selected) {
        QImage image(13, 13, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(p, QRectF(0, 0, 13, 13), selected);
        p.end();
        return std::pair(image.pixel(6, 6), image.pixel(6, 0));
    };
    EXPECT_EQ(centre(paintWebRadio, true).first, 0xFF0075FFu);
    EXPECT_EQ(centre(paintWebRadio, false).first, 0xFFFFFFFFu);
    EXPECT_EQ(qGray(centre(paintWebRadio, false).second), qGray(0xFF767676)) << "grey ring";
    EXPECT_EQ(centre(paintWebRadioDot, true).first, 0xFF69A7FFu);
    EXPECT_EQ(centre(paintWebRadioDot, false).first, 0xFFFFFFFFu);
}

}  // namespace
