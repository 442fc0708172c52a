#pragma once
// Named method channels between the app and the runner's native plug-ins, in one process.
// A channel has two ends: the host end (the runner or a plug-in) and the app end. A call carries
// a method name and a plain value (a map of plain values, QVariantMap, or nothing) and is answered
// with success (and a value), an error (code and message) or "not implemented". A call to an end
// without a handler is answered "not implemented". Calls run synchronously on the UI event loop.

#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

namespace qm::platform {

struct MethodResult {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;

    static MethodResult ok(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}}; }
    static MethodResult fail(QString code, QString message = {}) { return {Kind::error, {}, std::move(code), std::move(message)}; }
    static MethodResult notImplemented() { return {}; }
    bool isSuccess() const { return kind == Kind::success; }
};

using MethodHandler = std::function<MethodResult(const QString& method, const QVariant& arguments)>;

enum class ChannelEnd { host, app };

class ChannelBus {
public:
    // The process-wide bus the runner and the app share. The app library keeps its own copy of
    // this code, so the runner hands its bus over and the app adopts it before any channel is used.
    static ChannelBus& instance();
    static void adopt(ChannelBus* shared);

    // Installs (or, with an empty handler, removes) the handler of one end of a channel.
    void setHandler(const QString& channel, ChannelEnd end, MethodHandler handler);
    bool hasHandler(const QString& channel, ChannelEnd end) const;
    // Calls the other end's handler. A handler that throws answers with an error.
    MethodResult invoke(const QString& channel, ChannelEnd to, const QString& method, const QVariant& arguments = {});

private:
    std::map<std::pair<QString, ChannelEnd>, std::shared_ptr<MethodHandler>> handlers_;
};

// The app's handle on one channel.
class MethodChannel {
public:
    explicit MethodChannel(QString name, ChannelBus& bus = ChannelBus::instance()) : name_(std::move(name)), bus_(bus) {}
    const QString& name() const { return name_; }
    MethodResult invokeMethod(const QString& method, const QVariant& arguments = {}) {
        return bus_.invoke(name_, ChannelEnd::host, method, arguments);
    }
    // Handler of calls from the host end; an empty one removes it.
    void setMethodCallHandler(MethodHandler handler) { bus_.setHandler(name_, ChannelEnd::app, std::move(handler)); }

private:
    QString name_;
    ChannelBus& bus_;
};

}  // namespace qm::platform
