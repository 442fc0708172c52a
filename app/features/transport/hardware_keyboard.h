#pragma once
// The app's hardware keyboard: every key press and release that reaches a window is stamped once
// with a new number and offered to the registered handlers, in registration order. A handler
// that answers yes takes the event: the focused widget does not see it.

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class QKeyEvent;

namespace qm::transport {

class HardwareKeyboard : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(const QKeyEvent& event, std::uint64_t stamp)>;
    static HardwareKeyboard& instance();

    void addHandler(const QObject* owner, Handler handler);
    void removeHandler(const QObject* owner);
    std::uint64_t currentStamp() const { return stamp_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HardwareKeyboard();
    struct Entry {
        const QObject* owner;
        Handler handler;
    };
    std::vector<Entry> handlers_;
    std::uint64_t stamp_ = 0;
};

// The audio editor's own Space handling, registered while its page is mounted: called with the
// key-repeat flag, answers whether it took the key.
std::function<bool(bool isRepeat)>& audioEditorSpaceHandler();

}  // namespace qm::transport
