// quillmere_studio: the program a user starts. It keeps one studio window per user (a second
// start hands its link, or a request to show the window, to the running one and ends), registers
// the per-user URL scheme, opens the main window "Quillmere Vuduvu" and loads the app library.

#include "host/runner_window.h"
#include "instance_link.h"
#include "links.h"
#include "platform/app_host.h"
#include "scheme_registration.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibrary>

#include <cstdio>

using qm::platform::InstanceLink;

namespace {

int run(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quillmere Vuduvu"));
    app.setDesktopFileName(QStringLiteral("quillmere-studio"));
    app.setQuitOnLastWindowClosed(false);

    const QStringList arguments = QCoreApplication::arguments();
    const bool noFocus = qm::runner::noFocusOn(qgetenv("QUILLMERE_NO_FOCUS"));
    QString socketError;
    const QString socket = InstanceLink::socketPath(&socketError);
    if (socket.isEmpty()) std::fprintf(stderr, "[runner] single-instance socket: %s\n", qPrintable(socketError));

    // A link goes to the running window whatever the focus mode says.
    const QString link = qm::runner::findLinkArgument(arguments);
    if (!link.isEmpty()) {
        const auto answer = InstanceLink::send(socket, InstanceLink::kLinkTag, link.toUtf8() + '\0');
        if (answer.result == InstanceLink::SendResult::answered && answer.value == 1) return 0;
        if (answer.result != InstanceLink::SendResult::noInstance) {
            std::fprintf(stderr, "The running Quillmere Vuduvu window did not take the link.\n");
            return 1;
        }
    }
    if (!noFocus && link.isEmpty()) {
        const auto answer = InstanceLink::send(socket, InstanceLink::kShowTag, {});
        if (answer.result == InstanceLink::SendResult::answered && answer.value == 1) return 0;
    }
    if (!noFocus) qm::platform::SchemeRegistration::registerUrlScheme(QCoreApplication::applicationFilePath());

    qm::platform::ChannelBus& bus = qm::platform::ChannelBus::instance();
    qm::runner::RunnerWindow::Options options;
    options.noFocus = noFocus;
    qm::runner::RunnerWindow window(bus, options);

    // Listening before the window exists: a second start finds us as early as possible; its
    // records wait in the event loop until the window takes them.
    InstanceLink instance(socket);
    instance.setRecordHandler([&window](quint32 tag, const QByteArray& payload) {
        if (tag == InstanceLink::kShowTag) {
            if (window.destroyed()) return 0;
            if (window.isMinimized()) window.showNormal();
            window.show();
            window.raise();
            window.activateWindow();
            return 1;
        }
        return window.takeRecord(tag, payload);
    });
    QObject::connect(&window, &qm::runner::RunnerWindow::linkTaken, [](int bytes) {
        std::fprintf(stderr, "[runner] took a forwarded link (%d bytes)\n", bytes);
    });
    QString listenError;
    if (!socket.isEmpty() && !instance.listen(&listenError))
        std::fprintf(stderr, "[runner] single-instance socket: %s\n", qPrintable(listenError));

    const QPoint origin = noFocus ? QPoint(-6000, 0) : QPoint(10, 10);
    if (!window.create(QStringLiteral("Quillmere Vuduvu"), origin, qm::runner::startWindowSize(qgetenv("QUILLMERE_WINDOW_SIZE")))) return 1;

    const QString appLibrary = QCoreApplication::applicationDirPath() + QStringLiteral("/libapp.so");
    QLibrary library(appLibrary);
    const auto entry = reinterpret_cast<QmAppEntry>(library.resolve(QM_APP_ENTRY_NAME));
    if (!entry) {
        std::fprintf(stderr, "Cannot load the studio's app library %s: %s\n", qPrintable(appLibrary), qPrintable(library.errorString()));
        return 1;
    }
    qm::platform::AppHost host;
    host.bus = &bus;
    host.arguments = arguments.mid(1);
    host.setContent = [&window](QWidget* content) { window.setContent(content); };
    if (entry(&host) != 0) {
        std::fprintf(stderr, "The studio's app library could not start.\n");
        return 1;
    }
    QObject::connect(&window, &qm::runner::RunnerWindow::windowDestroyed, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    window.showAfterFirstFrame();
    const int code = app.exec();
    delete window.takeCentralWidget();
    if (host.detach) host.detach();
    return code;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
