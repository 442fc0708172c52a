// The single-instance link over a real local socket, and the URL scheme handler files in a
// temporary home.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <filesystem>

#include "instance_link.h"
#include "scheme_registration.h"

using qm::platform::InstanceLink;
using qm::platform::SchemeRegistration;

namespace {

int argc = 1;
char arg0[] = "platform_tests";
char* argv[] = {arg0, nullptr};
QCoreApplication& app() {
    static QCoreApplication a(argc, argv);
    return a;
}

// Sends from another thread while this thread's event loop serves the record.
InstanceLink::Answer sendWhileServing(const QString& path, quint32 tag, const QByteArray& payload) {
    InstanceLink::Answer answer;
    bool done = false;
    QThread* sender = QThread::create([&] {
        answer = InstanceLink::send(path, tag, payload);
        done = true;
    });
    sender->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    sender->wait();
    delete sender;
    return answer;
}

}  // namespace

TEST(InstanceLink, RecordsReachTheHandlerAndOthersAreRefused) {
    app();
    QTemporaryDir dir;
    const QString path = dir.filePath("instance.sock");
    InstanceLink server(path);
    std::vector<std::pair<quint32, QByteArray>> seen;
    server.setRecordHandler([&](quint32 tag, const QByteArray& payload) {
        seen.emplace_back(tag, payload);
        return 1;
    });
    ASSERT_TRUE(server.listen());
    const auto a = sendWhileServing(path, InstanceLink::kLinkTag, "quillmere:x");
    EXPECT_EQ(a.result, InstanceLink::SendResult::answered);
    EXPECT_EQ(a.value, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "quillmere:x");

    // A second listener on the same socket finds the first one.
    InstanceLink again(path);
    QString error;
    EXPECT_FALSE(again.listen(&error));

    // A server that expects another program never answers this one.
    const QString otherPath = dir.filePath("other.sock");
    InstanceLink picky(otherPath, "/usr/bin/another-program");
    picky.setRecordHandler([&](quint32, const QByteArray&) { return 1; });
    ASSERT_TRUE(picky.listen());
    const auto refused = sendWhileServing(otherPath, InstanceLink::kLinkTag, "quillmere:y");
    EXPECT_NE(refused.result, InstanceLink::SendResult::answered);
    EXPECT_EQ(seen.size(), 1u);

    EXPECT_EQ(InstanceLink::send(dir.filePath("nobody.sock"), InstanceLink::kLinkTag, "x").result,
              InstanceLink::SendResult::noInstance);
}

TEST(InstanceLink, SocketFolderIsPrivate) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString path = InstanceLink::socketPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, 0);
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(SchemeRegistration, MimeAppsDefaults) {
    const QString ours = "x-scheme-handler/quillmere-studio=quillmere-studio.desktop";
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "[Default Applications]\n" + ours + "\n"},
        {"[Default Applications]\ntext/plain=ed.desktop\n", "[Default Applications]\ntext/plain=ed.desktop\n" + ours + "\n"},
        {"[Default Applications]\nx-scheme-handler/quillmere-studio=old.desktop\nx-scheme-handler/quillmere_studio=old.desktop\n",
         "[Default Applications]\n" + ours + "\n"},
        {"[Added Associations]\na=b.desktop\n\n[Default Applications]\n" + ours + "\n",
         "[Added Associations]\na=b.desktop\n\n[Default Applications]\n" + ours + "\n"},
        {"[Default Applications]\na=b.desktop\n[Added Associations]\nc=d.desktop\n",
         "[Default Applications]\na=b.desktop\n" + ours + "\n[Added Associations]\nc=d.desktop\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SchemeRegistration::withDefaultHandler(in), out) << in.toStdString();
}

TEST(SchemeRegistration, WritesValidFilesOnceAndRemovesTheLegacyHandler) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QDir().mkpath(home.filePath("data/applications"));
    QFile legacy(home.filePath("data/applications/quillmere_studio.desktop"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.close();

    const QString program = "/opt/Quillmere Vuduvu/quillmere_studio";
    SchemeRegistration::registerUrlScheme(program);
    const QString desktop = home.filePath("data/applications/quillmere-studio.desktop");
    QFile file(desktop);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("Exec=\"/opt/Quillmere Vuduvu/quillmere_studio\" %u\n"));
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/quillmere-studio;\n"));
    EXPECT_FALSE(legacy.exists());

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validator.isEmpty()) {
        QProcess p;
        p.start(validator, {desktop});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
    }

    // Back-date both files; an unchanged registration must leave them as they are.
    namespace fs = std::filesystem;
    const fs::path files[] = {desktop.toStdString(), home.filePath("config/mimeapps.list").toStdString()};
    for (const auto& f : files) fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
    const auto stamp0 = fs::last_write_time(files[0]);
    const auto stamp1 = fs::last_write_time(files[1]);
    SchemeRegistration::registerUrlScheme(program);
    EXPECT_EQ(fs::last_write_time(files[0]), stamp0);
    EXPECT_EQ(fs::last_write_time(files[1]), stamp1);
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}
