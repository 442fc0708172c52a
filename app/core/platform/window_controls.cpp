#include "platform/window_controls.h"

#include "platform/log.h"
#include "platform/process_instance.h"

#include <cmath>
#include <exception>

namespace qm::platform {

std::size_t WindowBounds::hash() const {
    std::size_t h = 17;
    for (std::size_t v : {std::size_t(x), std::size_t(y), std::size_t(width), std::size_t(height), std::size_t(maximized)})
        h = h * 31 + v;
    return h;
}

std::string WindowBounds::toString() const {
    return "WindowBounds(" + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
           std::to_string(height) + (maximized ? " maximized" : "") + ")";
}

nlohmann::ordered_json WindowBounds::toJson() const {
    nlohmann::ordered_json j;
    j["x"] = x;
    j["y"] = y;
    j["width"] = width;
    j["height"] = height;
    j["maximized"] = maximized;
    return j;
}

QVariantMap WindowBounds::toVariant() const {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"maximized", maximized}};
}

std::optional<WindowBounds> WindowBounds::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<long long> {
        auto it = value.find(key);
        if (it == value.end()) return std::nullopt;
        if (it->is_number_integer()) return it->get<long long>();
        if (it->is_number_float()) {
            const double d = it->get<double>();
            if (!std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
            return std::llround(d);
        }
        return std::nullopt;
    };
    auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
    if (!x || !y || !w || !h) return std::nullopt;
    if (*w < 640 || *w > 20000 || *h < 400 || *h > 20000 || *x < -40000 || *x > 40000 || *y < -40000 || *y > 40000)
        return std::nullopt;
    auto m = value.find("maximized");
    const bool maximized = m != value.end() && m->is_boolean() && m->get<bool>();
    return WindowBounds{int(*x), int(*y), int(*w), int(*h), maximized};
}

std::optional<WindowBounds> WindowBounds::fromVariant(const QVariant& value) { return fromJson(variantToJson(value)); }

nlohmann::json variantToJson(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString().toStdString();
    case QMetaType::QVariantList: {
        auto arr = nlohmann::json::array();
        for (const auto& e : v.toList()) arr.push_back(variantToJson(e));
        return arr;
    }
    case QMetaType::QVariantMap: {
        auto obj = nlohmann::json::object();
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) obj[it.key().toStdString()] = variantToJson(it.value());
        return obj;
    }
    default:
        return nullptr;
    }
}

void WindowControls::setOnCloseRequested(std::function<void()> handler) {
    onCloseRequested_ = std::move(handler);
    attachCloseListener(static_cast<bool>(onCloseRequested_));
}

void WindowControls::dispatchCloseRequest(bool quit) {
    quitRequested_ = quit;
    try {
        if (onCloseRequested_) onCloseRequested_();
    } catch (...) {
        quitRequested_ = false;
        throw;
    }
    quitRequested_ = false;
}

void WindowControls::requestQuit() {
    if (!onCloseRequested_) {
        forceClose();
        return;
    }
    dispatchCloseRequest(true);
}

void WindowControls::sendNativeCommand(const std::string& command) {
    if (command == "cancel-close") cancelClose();
    else if (command == "force-close") forceClose();
}

MethodChannelWindowControls& MethodChannelWindowControls::instance() { return ProcessInstance<MethodChannelWindowControls>::get(); }

std::optional<WindowBounds> MethodChannelWindowControls::getBounds() {
    auto r = channel_.invokeMethod("getBounds");
    if (!r.isSuccess()) return std::nullopt;
    return WindowBounds::fromVariant(r.value);
}

void MethodChannelWindowControls::setBounds(const WindowBounds& bounds) { channel_.invokeMethod("setBounds", bounds.toVariant()); }

void MethodChannelWindowControls::attachCloseListener(bool on) {
    if (!on) {
        channel_.setMethodCallHandler({});
        return;
    }
    channel_.setMethodCallHandler([this](const QString& method, const QVariant& args) {
        if (method == "nativeclose") {
            const auto map = args.toMap();
            const auto q = map.value("quit");
            const bool quit = args.typeId() == QMetaType::QVariantMap && q.typeId() == QMetaType::Bool && q.toBool();
            dispatchCloseRequest(quit);
        }
        return MethodResult::ok();
    });
}

std::optional<WindowBounds> WindowGeometryStore::read() {
    try {
        auto text = store_.getString(kKey);
        if (!text || text->empty()) return std::nullopt;
        return WindowBounds::fromJson(nlohmann::json::parse(*text));
    } catch (...) {
        return std::nullopt;
    }
}

void WindowGeometryStore::write(const WindowBounds& bounds) {
    try {
        store_.setString(kKey, bounds.toJson().dump());
    } catch (const std::exception& e) {
        logSwallowed("settings", "save window geometry", e.what());
    }
}

WindowGeometryTracker::WindowGeometryTracker(WindowGeometryStore& store, WindowControls& controls, int intervalMs, QObject* parent)
    : QObject(parent), store_(store), controls_(controls) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &WindowGeometryTracker::save);
}

void WindowGeometryTracker::start() {
    if (auto bounds = store_.read()) {
        last_ = bounds;
        controls_.setBounds(*bounds);
    }
    timer_.stop();
    timer_.start();
}

void WindowGeometryTracker::save() {
    auto bounds = controls_.getBounds();
    if (!bounds) return;
    if (last_ && *last_ == *bounds) return;
    last_ = bounds;
    store_.write(*bounds);
}

}  // namespace qm::platform
