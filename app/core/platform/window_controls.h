#pragma once
// The app's one handle on its window (the runner owns it) over the channel "quillmere/window",
// and the tracker that restores the window's bounds at start and saves them when they change.

#include "persistence/key_value_store.h"
#include "platform/channel_bus.h"

#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace qm::platform {

struct WindowBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;

    bool operator==(const WindowBounds&) const = default;
    std::size_t hash() const;
    // "WindowBounds(10,10 1280x720 maximized)"
    std::string toString() const;
    // {"x":..,"y":..,"width":..,"height":..,"maximized":..} in this order.
    nlohmann::ordered_json toJson() const;
    QVariantMap toVariant() const;
    // None unless every size is a finite number within the accepted ranges; reals are rounded
    // half away from zero.
    static std::optional<WindowBounds> fromJson(const nlohmann::json& value);
    static std::optional<WindowBounds> fromVariant(const QVariant& value);
};

class WindowControls {
public:
    virtual ~WindowControls() = default;
    virtual std::optional<WindowBounds> getBounds() = 0;
    virtual void setBounds(const WindowBounds& bounds) = 0;
    virtual void forceClose() = 0;
    virtual void cancelClose() = 0;
    virtual void attachCloseListener(bool on) = 0;

    // The close guard sets the handler while it is mounted.
    void setOnCloseRequested(std::function<void()> handler);
    // True only while a close request with quit set is being dispatched.
    bool quitRequested() const { return quitRequested_; }
    void dispatchCloseRequest(bool quit);
    void requestQuit();
    // "cancel-close" and "force-close"; any other text does nothing.
    void sendNativeCommand(const std::string& command);

private:
    std::function<void()> onCloseRequested_;
    bool quitRequested_ = false;
};

class MethodChannelWindowControls : public WindowControls {
public:
    explicit MethodChannelWindowControls(ChannelBus& bus = ChannelBus::instance()) : channel_("quillmere/window", bus) {}
    static MethodChannelWindowControls& instance();

    std::optional<WindowBounds> getBounds() override;
    void setBounds(const WindowBounds& bounds) override;
    void forceClose() override { channel_.invokeMethod("forceClose"); }
    void cancelClose() override { channel_.invokeMethod("cancelClose"); }
    void attachCloseListener(bool on) override;

private:
    MethodChannel channel_;
};

class WindowGeometryStore {
public:
    static constexpr const char* kKey = "daw-ui-window-geometry";
    explicit WindowGeometryStore(persistence::KeyValueStore& store) : store_(store) {}
    std::optional<WindowBounds> read();
    void write(const WindowBounds& bounds);

private:
    persistence::KeyValueStore& store_;
};

class WindowGeometryTracker : public QObject {
    Q_OBJECT
public:
    WindowGeometryTracker(WindowGeometryStore& store, WindowControls& controls, int intervalMs = 2000,
                          QObject* parent = nullptr);
    // Restores the stored bounds, then saves every interval.
    void start();
    // Writes the current bounds when they differ from the last restored or saved ones.
    void save();

private:
    WindowGeometryStore& store_;
    WindowControls& controls_;
    QTimer timer_;
    std::optional<WindowBounds> last_;
};

// Plain values of a channel (QVariant) as JSON and back, for map arguments.
nlohmann::json variantToJson(const QVariant& value);

}  // namespace qm::platform
