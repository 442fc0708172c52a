#include "transport/hardware_keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

namespace qm::transport {

HardwareKeyboard& HardwareKeyboard::instance() {
    static HardwareKeyboard* keyboard = new HardwareKeyboard;
    return *keyboard;
}

HardwareKeyboard::HardwareKeyboard() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

void HardwareKeyboard::addHandler(const QObject* owner, Handler handler) { handlers_.push_back({owner, std::move(handler)}); }

void HardwareKeyboard::removeHandler(const QObject* owner) {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [owner](const Entry& e) { return e.owner == owner; }),
                    handlers_.end());
}

bool HardwareKeyboard::eventFilter(QObject* watched, QEvent* event) {
    // A key event reaches its window once, before the window hands it to the focused widget.
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || !watched->isWindowType())
        return false;
    const std::uint64_t stamp = ++stamp_;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    bool handled = false;
    const auto snapshot = handlers_;  // a handler may remove itself
    for (const auto& e : snapshot) handled = e.handler(key, stamp) || handled;
    return handled;
}

std::function<bool(bool)>& audioEditorSpaceHandler() {
    static std::function<bool(bool)> handler;
    return handler;
}

}  // namespace qm::transport
