#include "host/runner_window.h"

#include "host/plugins.h"
#include "links.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace qm::runner {

using platform::ChannelEnd;
using platform::MethodResult;

namespace {
const QString kWindowChannel = QStringLiteral("quillmere/window");
const QString kDeepLinkChannel = QStringLiteral("quillmere/deeplink");

std::optional<QRect> screenWorkArea(const QRect& rect) {
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
}
}  // namespace

RunnerWindow::RunnerWindow(platform::ChannelBus& bus, Options options, QWidget* parent)
    : QMainWindow(parent), bus_(bus), options_(std::move(options)) {
    if (!options_.workArea) options_.workArea = screenWorkArea;
    if (options_.noFocus) setAttribute(Qt::WA_ShowWithoutActivating);
}

RunnerWindow::~RunnerWindow() { releaseChannels(); }

bool RunnerWindow::create(const QString& title, const QPoint& origin, const QSize& size) {
    setWindowTitle(title);
    setGeometry(QRect(origin, size));
    registerPlugins(bus_);
    bus_.setHandler(kWindowChannel, ChannelEnd::host, [this](const QString& m, const QVariant& a) { return onWindowCall(m, a); });
    bus_.setHandler(kDeepLinkChannel, ChannelEnd::host, [this](const QString& m, const QVariant& a) { return onDeepLinkCall(m, a); });
    channelsInstalled_ = true;
    return true;
}

void RunnerWindow::setContent(QWidget* content) {
    setCentralWidget(content);
    if (content) content->setFocus();
}

void RunnerWindow::showAfterFirstFrame() {
    // Queued behind the app's first layout and paint requests, so the window never shows empty.
    QTimer::singleShot(0, this, [this] {
        if (options_.startHidden || destroyed_) return;
        show();
        if (maximizeOnShow_) showMaximized();
    });
}

void RunnerWindow::releaseChannels() {
    if (!channelsInstalled_) return;
    channelsInstalled_ = false;
    bus_.setHandler(kWindowChannel, ChannelEnd::host, {});
    bus_.setHandler(kDeepLinkChannel, ChannelEnd::host, {});
}

void RunnerWindow::destroyWindow() {
    if (destroyed_) return;
    forceClosing_ = true;
    closePending_ = false;
    destroyed_ = true;
    releaseChannels();
    hide();
    Q_EMIT windowDestroyed();
}

void RunnerWindow::closeEvent(QCloseEvent* event) {
    if (forceClosing_ || destroyed_) {
        event->accept();
        destroyWindow();
        return;
    }
    event->ignore();
    requestClose();
}

void RunnerWindow::requestClose() {
    if (destroyed_) return;
    if (forceClosing_ || !channelsInstalled_ || closePending_) {
        destroyWindow();
        return;
    }
    closePending_ = true;
    const MethodResult answer = bus_.invoke(kWindowChannel, ChannelEnd::app, QStringLiteral("nativeclose"), QVariant());
    if (!answer.isSuccess()) destroyWindow();
}

void RunnerWindow::deliverLink(const QString& link) {
    if (linksReady_ && channelsInstalled_) {
        bus_.invoke(kDeepLinkChannel, ChannelEnd::app, QStringLiteral("link"), link);
        return;
    }
    if (pendingLinks_.size() < kMaxPendingLinks) pendingLinks_.append(link);
}

int RunnerWindow::takeRecord(quint32 tag, const QByteArray& bytes) {
    if (tag != kLinkTag || bytes.isEmpty() || bytes.size() > kMaxRecordBytes) return 0;
    const qsizetype zero = bytes.indexOf('\0');
    const QByteArray text = zero < 0 ? bytes : bytes.left(zero);
    if (isAcceptedLink(text)) {
        deliverLink(QString::fromUtf8(text));
        Q_EMIT linkTaken(static_cast<int>(text.size()));
    }
    return 1;
}

MethodResult RunnerWindow::onDeepLinkCall(const QString& method, const QVariant&) {
    if (method != QLatin1String("ready")) return MethodResult::notImplemented();
    linksReady_ = true;
    const QStringList links = std::exchange(pendingLinks_, {});
    return MethodResult::ok(links);
}

MethodResult RunnerWindow::onWindowCall(const QString& method, const QVariant& arguments) {
    if (method == QLatin1String("minimize")) {
        showMinimized();
    } else if (method == QLatin1String("maximize")) {
        if (isMaximized()) showNormal();
        else showMaximized();
    } else if (method == QLatin1String("isMaximized")) {
        return MethodResult::ok(isMaximized());
    } else if (method == QLatin1String("getBounds")) {
        return getBounds();
    } else if (method == QLatin1String("setBounds")) {
        return setBounds(arguments);
    } else if (method == QLatin1String("startDrag")) {
        if (QWindow* w = windowHandle()) w->startSystemMove();
    } else if (method == QLatin1String("close")) {
        // Queued: the app's call returns before its own close handler runs.
        QTimer::singleShot(0, this, [this] { requestClose(); });
    } else if (method == QLatin1String("forceClose")) {
        forceClosing_ = true;
        closePending_ = false;
        QTimer::singleShot(0, this, [this] { destroyWindow(); });
    } else if (method == QLatin1String("cancelClose")) {
        closePending_ = false;
    } else {
        return MethodResult::notImplemented();
    }
    return MethodResult::ok();
}

MethodResult RunnerWindow::getBounds() const {
    if (options_.noFocus) return MethodResult::notImplemented();
    const QRect r = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    const bool maximized = isMaximized() || (isMinimized() && (windowState() & Qt::WindowMaximized));
    return MethodResult::ok(QVariantMap{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}, {"maximized", maximized}});
}

MethodResult RunnerWindow::setBounds(const QVariant& arguments) {
    if (options_.noFocus) return MethodResult::notImplemented();
    const BoundsRequest request = readBoundsRequest(arguments);
    if (request.rect.width() < 320 || request.rect.height() < 240)
        return MethodResult::fail(QStringLiteral("bounds"), QStringLiteral("size too small"));
    QRect rect = request.rect;
    if (const auto work = options_.workArea(rect)) rect = clampToWorkArea(rect, *work);
    if (isVisible()) {
        if (isMaximized()) showNormal();
        setGeometry(rect);
        if (request.maximized) showMaximized();
    } else {
        setGeometry(rect);
    }
    maximizeOnShow_ = request.maximized && !isVisible();
    return MethodResult::ok();
}

}  // namespace qm::runner
