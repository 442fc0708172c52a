#pragma once
// The studio's main window: it hosts the app's root widget, serves the window channel
// "quillmere/window" and the deep-link channel "quillmere/deeplink", keeps forwarded links until
// the app is ready for them, and turns every close into a question to the app ("nativeclose")
// that the app answers with "forceClose" or "cancelClose".

#include "platform/channel_bus.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm::runner {

class RunnerWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMaxPendingLinks = 8;
    static constexpr int kMaxRecordBytes = 8192;
    static constexpr quint32 kLinkTag = 0x4C444D51;  // "QMDL" read as a little-endian number

    struct Options {
        bool noFocus = false;      // bounds methods refused, shown without activation
        bool startHidden = false;  // created but never shown by the runner
        // The work area nearest to a rectangle; none when it cannot be read.
        std::function<std::optional<QRect>(const QRect&)> workArea;
    };

    RunnerWindow(platform::ChannelBus& bus, Options options, QWidget* parent = nullptr);
    ~RunnerWindow() override;

    // Sizes the (still invisible) window, installs the channels and registers the plug-ins.
    bool create(const QString& title, const QPoint& origin, const QSize& size);
    // The app's root widget.
    void setContent(QWidget* content);
    // Shows the window once the event loop has laid out and drawn the first content, unless the
    // window starts hidden; maximizes it then when a "setBounds" asked for that while invisible.
    void showAfterFirstFrame();

    void requestClose();
    void deliverLink(const QString& link);
    // A forwarded record: taken as a link when the tag is "QMDL", 1 to 8192 bytes long and an
    // accepted link up to its first zero byte. Answers 1 for every "QMDL" record, 0 otherwise.
    int takeRecord(quint32 tag, const QByteArray& bytes);

    bool destroyed() const { return destroyed_; }
    bool closePending() const { return closePending_; }
    bool linksReady() const { return linksReady_; }

Q_SIGNALS:
    // The window is gone; the runner's event loop ends.
    void windowDestroyed();
    // A forwarded link was accepted (its length in bytes; the text itself may carry a token).
    void linkTaken(int bytes);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    platform::MethodResult onWindowCall(const QString& method, const QVariant& arguments);
    platform::MethodResult onDeepLinkCall(const QString& method, const QVariant& arguments);
    platform::MethodResult setBounds(const QVariant& arguments);
    platform::MethodResult getBounds() const;
    void destroyWindow();
    void releaseChannels();

    platform::ChannelBus& bus_;
    Options options_;
    QStringList pendingLinks_;
    bool channelsInstalled_ = false;
    bool linksReady_ = false;
    bool closePending_ = false;
    bool forceClosing_ = false;
    bool maximizeOnShow_ = false;
    bool destroyed_ = false;
};

}  // namespace qm::runner
