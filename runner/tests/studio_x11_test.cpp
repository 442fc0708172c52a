// The real studio program on a virtual X display (Xvfb) with a temporary home and data folder:
// the start-up road up to a running engine on null audio, the window as a person sees it, the
// second start that hands its link over, the scheme handler files, and the close by the window
// manager's request that ends the studio and its engine.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <filesystem>
#include <csignal>

namespace {

int argc = 1;
char arg0[] = "studio_x11_tests";
char* argv[] = {arg0, nullptr};

QProcess* xvfb = nullptr;
QString display;

bool startDisplay() {
    if (!display.isEmpty()) return true;
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) return false;
    xvfb = new QProcess;
    xvfb->start(program, {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!xvfb->waitForStarted(10000)) return false;
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.contains('\n') && clock.elapsed() < 30000 && xvfb->waitForReadyRead(30000)) line += xvfb->readAllStandardOutput();
    if (!line.contains('\n')) return false;
    display = ":" + QString::fromLatin1(line.trimmed());
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static auto* app = new QGuiApplication(argc, argv);  // left to the process's end
    Q_UNUSED(app);
    return true;
}

bool waitFor(const std::function<bool()>& done, int ms = 60000) { return QTest::qWaitFor(done, ms); }

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList markNames(const QString& logPath) {
    QStringList names;
    for (const QString& line : readFile(logPath).split('\n', Qt::SkipEmptyParts)) names << line.section(' ', 0, 0);
    return names;
}

struct Studio {
    QTemporaryDir home;
    QString dataDir;

    Studio() {
        dataDir = home.filePath("data");
        QDir().mkpath(home.filePath("run"));
        QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // This device accepted the current terms before, so the studio goes straight to its shell.
        QDir().mkpath(dataDir);
        QFile settings(dataDir + "/settings.json");
        if (settings.open(QIODevice::WriteOnly))
            settings.write(R"({"module.terms.state.v1":"{\"version\":\"2026-10-11\",\"acceptedAt\":\"2026-12-01T10:00:00.000Z\"}"})");
    }
    QProcessEnvironment env(const QString& logName = "startup.log") const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home.path());
        e.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        e.insert("XDG_DATA_HOME", home.filePath("share"));
        e.insert("XDG_CONFIG_HOME", home.filePath("config"));
        e.insert("QUILLMERE_DATA_DIR", dataDir);
        e.insert("QUILLMERE_STARTUP_LOG", home.filePath(logName));
        e.insert("DAW_NULL_AUDIO", "1");
        e.insert("DISPLAY", display);
        e.remove("QT_QPA_PLATFORM");
        e.remove("QUILLMERE_NO_FOCUS");
        e.remove("QUILLMERE_WINDOW_SIZE");
        return e;
    }
    std::unique_ptr<QProcess> start(const QStringList& args = {}, QProcessEnvironment e = {}) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(e.isEmpty() ? env() : e);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QStringLiteral(QM_STUDIO), args);
        return p;
    }
    QString log(const QString& name = "startup.log") const { return home.filePath(name); }
};

// The top-level X windows with this title.
std::vector<xcb_window_t> findWindows(xcb_connection_t* c, const QByteArray& title) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (!tree) return {};
    std::vector<xcb_window_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        if (prop) {
            const QByteArray name(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
            if (name == title) found.push_back(children[i]);
            free(prop);
        }
    }
    free(tree);
    return found;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

// What a window manager sends when the user closes a window.
bool requestWindowClose(const QByteArray& title) {
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) return false;
    const auto windows = findWindows(c, title);
    for (const xcb_window_t window : windows) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(c, "WM_PROTOCOLS");
        event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return !windows.empty();
}

std::vector<pid_t> childrenOf(qint64 parent) {
    std::vector<pid_t> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok) continue;
        const QString stat = readFile("/proc/" + entry + "/stat");
        const QStringList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent) out.push_back(pid);
    }
    return out;
}

bool alive(pid_t pid) {
    const QString stat = readFile(QString("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

class StudioX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!startDisplay()) GTEST_SKIP() << "Xvfb is not installed";
    }
};

}  // namespace

TEST_F(StudioX11, StartsTheEngineShowsTheWindowAndClosesCleanly) {
    Studio s;
    auto studio = s.start();
    ASSERT_TRUE(studio->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return markNames(s.log()).contains("page_after_engine_running"); }, 90000))
        << readFile(s.log()).toStdString() << studio->readAllStandardError().toStdString();
    EXPECT_EQ(markNames(s.log()), (QStringList{"main_enter", "bootstrap_done", "run_app_called", "first_frame", "engine_connected",
                                               "engine_running", "page_after_engine_running"}));

    // What a person sees: the window at (10, 10), 1280 x 720, on the page colour.
    QImage shot;
    const QRgb canvas = 0xFF1E1F22;
    ASSERT_TRUE(waitFor([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_ARGB32);
        return shot.pixel(10 + 1279, 10 + 719) == canvas && shot.pixel(10 + 4, 10 + 4) == canvas;
    }, 30000));
    shot.save(QStringLiteral(QM_BINARY_DIR "/runner/studio_window.png"));
    EXPECT_NE(shot.pixel(10 + 1281, 10 + 360), canvas);
    EXPECT_NE(shot.pixel(10 + 640, 10 + 721), canvas);

    const std::vector<pid_t> engines = childrenOf(studio->processId());
    ASSERT_FALSE(engines.empty());

    // A second studio on the same data folder shows its window but never reaches the engine.
    QProcessEnvironment second = s.env("second.log");
    second.insert("QUILLMERE_NO_FOCUS", "1");
    auto other = s.start({}, second);
    ASSERT_TRUE(waitFor([&] { return markNames(s.log("second.log")).contains("first_frame"); }));
    EXPECT_FALSE(markNames(s.log("second.log")).contains("engine_connected"));
    EXPECT_TRUE(childrenOf(other->processId()).empty());
    other->kill();
    other->waitForFinished(10000);

    ASSERT_TRUE(requestWindowClose("Quillmere Vuduvu"));
    ASSERT_TRUE(studio->waitForFinished(30000)) << studio->readAllStandardError().toStdString();
    EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(studio->exitCode(), 0) << studio->readAllStandardError().toStdString();
    for (pid_t pid : engines) EXPECT_TRUE(waitFor([&] { return !alive(pid); }, 10000)) << pid;
}

TEST_F(StudioX11, ASecondStartHandsItsLinkToTheRunningWindow) {
    Studio s;
    auto first = s.start();
    ASSERT_TRUE(waitFor([&] { return markNames(s.log()).contains("run_app_called"); }));
    const QString desktop = s.home.filePath("share/applications/quillmere-studio.desktop");
    ASSERT_TRUE(QFileInfo::exists(desktop));

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validator.isEmpty()) {
        QProcess v;
        v.start(validator, {desktop});
        ASSERT_TRUE(v.waitForFinished(30000));
        EXPECT_EQ(v.exitCode(), 0) << v.readAllStandardOutput().toStdString();
    }
    namespace fs = std::filesystem;
    fs::last_write_time(desktop.toStdString(), fs::last_write_time(desktop.toStdString()) - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(desktop.toStdString());

    const QByteArray link = "quillmere-studio:pair/abc";
    auto second = s.start({QString::fromLatin1(link)});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(fs::last_write_time(desktop.toStdString()), stamp);

    // No-focus mode skips the registration yet still forwards the link.
    QFile::remove(desktop);
    QProcessEnvironment noFocus = s.env("third.log");
    noFocus.insert("QUILLMERE_NO_FOCUS", "1x");
    auto third = s.start({QString::fromLatin1(link)}, noFocus);
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(desktop));

    QByteArray firstErr;
    const QByteArray expected = "[runner] took a forwarded link (" + QByteArray::number(link.size()) + " bytes)";
    ASSERT_TRUE(waitFor([&] {
        firstErr += first->readAllStandardError();
        return firstErr.count(expected) >= 2;
    }, 30000)) << firstErr.toStdString();
    EXPECT_EQ(firstErr.count(expected), 2);  // once per forwarding start

    ASSERT_TRUE(requestWindowClose("Quillmere Vuduvu"));
    ASSERT_TRUE(first->waitForFinished(30000)) << first->readAllStandardError().toStdString();
    EXPECT_EQ(first->exitCode(), 0);
}
