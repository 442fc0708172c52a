#pragma once
// The transport bar above the timeline: go to beginning, record, record options, insert,
// play/pause, stop, go to end, good take, the three hold-to-redo buttons, FX monitor, find and
// exports; the latched hint about recording without an armed track; Play flashes when the engine
// counts new audio dropouts. Also the transport keyboard handler that the editor mounts.

#include "state/command_dispatcher.h"
#include "state/provider.h"
#include "transport/transport_actions.h"
#include "transport/transport_button.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QHBoxLayout;

namespace qm::transport {

// Shows the hint in the bar's amber and dismisses it 4 seconds after it is first shown.
class LatchedHint : public QLabel {
    Q_OBJECT
public:
    static constexpr int kDismissMs = 4000;
    LatchedHint(const QString& text, std::function<void()> onDismiss, QWidget* parent = nullptr);
    QTimer* timer() { return &timer_; }

private:
    QTimer timer_;
};

// Wraps a child and, while it lives, takes the transport keys from the hardware keyboard: Numpad
// Enter and Shift+Space record, Space stops recording or toggles play.
class TransportKeyboardHandler : public QWidget {
    Q_OBJECT
public:
    TransportKeyboardHandler(std::function<std::shared_ptr<TransportActions>()> actions, QWidget* child = nullptr,
                             QWidget* parent = nullptr);
    ~TransportKeyboardHandler() override;
    // The decision for one key event (its stamp makes it once per event across handlers).
    bool handle(const QKeyEvent& event, std::uint64_t stamp);

private:
    std::function<std::shared_ptr<TransportActions>()> actions_;
};

class TransportBar : public QWidget {
    Q_OBJECT
public:
    // Dialogs that other parts of the studio open; a missing one leaves its button disabled.
    struct Hooks {
        std::function<void()> recordOptions;
        std::function<void()> find;
        std::function<void()> exports;
    };
    static constexpr int kFlashMs = 700;

    TransportBar(state::ProviderContainer& container, Hooks hooks = {}, QWidget* parent = nullptr);
    ~TransportBar() override;

    TransportButton* button(const QString& key) const;
    LatchedHint* hint() const { return hint_; }
    QVariantAnimation* flash() const { return flash_; }
    QLabel* redoStatus() const { return redoStatus_; }
    QLabel* recordingNotice() const { return recordingNotice_; }

private:
    void rebuild();
    TransportButton* add(const QString& key, TransportButton::Props props);

    state::ProviderContainer& container_;
    Hooks hooks_;
    std::shared_ptr<TransportActions> actions_;
    QHBoxLayout* row_ = nullptr;
    std::map<QString, TransportButton*> buttons_;
    QPointer<LatchedHint> hint_;
    QLabel* redoStatus_ = nullptr;
    QLabel* recordingNotice_ = nullptr;
    std::weak_ptr<state::CommandDispatcher> boundNotice_;
    QVariantAnimation* flash_ = nullptr;
    std::int64_t lastDropouts_ = 0;
};

}  // namespace qm::transport
