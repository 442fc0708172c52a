#include "transport/transport_bar.h"

#include "state/app_providers.h"
#include "transport/hardware_keyboard.h"
#include "transport/text_focus.h"

#include <QHBoxLayout>
#include <QKeyEvent>

namespace qm::transport {

LatchedHint::LatchedHint(const QString& text, std::function<void()> onDismiss, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("transport-no-arm-latch-") + text);
    setProperty("hintKey", QStringLiteral("transport-no-arm-hint"));
    setStyleSheet(QStringLiteral("color: #D8B25C;"));
    setWordWrap(true);
    timer_.setSingleShot(true);
    timer_.setInterval(kDismissMs);
    connect(&timer_, &QTimer::timeout, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss) onDismiss();
    });
    timer_.start();
}

// ---------------------------------------------------------------------------------------------

namespace {
const char kTransportKeysOwner = 0;  // the one owner of every transport key handler
}

TransportKeyboardHandler::TransportKeyboardHandler(std::function<std::shared_ptr<TransportActions>()> actions, QWidget* child,
                                                   QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("transport-keyboard-handler");
    if (child) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
    }
    HardwareKeyboard::instance().addHandler(this, [this](const QKeyEvent& e, std::uint64_t stamp) { return handle(e, stamp); });
}

TransportKeyboardHandler::~TransportKeyboardHandler() { HardwareKeyboard::instance().removeHandler(this); }

bool TransportKeyboardHandler::handle(const QKeyEvent& e, std::uint64_t stamp) {
    return handleKeyOnce(&kTransportKeysOwner, stamp, [&] {
        if (e.type() != QEvent::KeyPress) return false;
        if (isTextInputFocused()) return false;
        if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        const bool space = e.key() == Qt::Key_Space;
        const bool shift = e.modifiers() & Qt::ShiftModifier;
        if (space && !shift && audioEditorSpaceHandler() && audioEditorSpaceHandler()(e.isAutoRepeat())) return true;
        const bool numpadEnter = e.key() == Qt::Key_Enter && (e.modifiers() & Qt::KeypadModifier);
        auto actions = actions_();
        if (!actions) return false;
        return actions->onKey(numpadEnter, e.isAutoRepeat(), shift, space) != TransportKeyAction::none;
    });
}

// ---------------------------------------------------------------------------------------------

TransportBar::TransportBar(state::ProviderContainer& container, Hooks hooks, QWidget* parent)
    : QWidget(parent), container_(container), hooks_(std::move(hooks)) {
    setObjectName("transport-bar");
    actions_ = container_.read(transportActionsProvider);
    lastDropouts_ = container_.read(state::transportProvider)->audioDropouts;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    row_ = new QHBoxLayout;
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
    column->addLayout(row_);
    auto* a = actions_.get();
    auto* c = &container_;
    auto sink = [a](const char* name, history::CommandFields fields = {}) {
        a->sink().dispatch(history::EngineCommand(name, std::move(fields)));
    };
    add("transport-start", {.icon = QStringLiteral("|\u25C0"), .onTap = [sink] { sink("C2S_SetTimelinePlayhead", {{"value", 0.0}}); },
                            .tooltip = QStringLiteral("Go to beginning"), .semanticLabel = QStringLiteral("Go to beginning")});
    add("transport-record", {.icon = QStringLiteral("\u25CF"), .iconColor = QColor::fromRgba(0xFFE5686F), .onTap = [a, c] {
                                 if (c->read(state::transportProvider)->recording) a->stopRecording();
                                 else a->startRecording();
                             },
                             .tooltip = QStringLiteral("Record (Numpad Enter or Shift+Space)"), .semanticLabel = QStringLiteral("Record")});
    add("transport-record-options", {.label = QStringLiteral("Options"), .onTap = hooks_.recordOptions,
                                     .enabled = bool(hooks_.recordOptions), .tooltip = QStringLiteral("Recording options")});
    add("transport-insert", {.label = QStringLiteral("Insert"), .onTap = [sink] { sink("C2S_InsertAndRecord"); },
                             .tooltip = QStringLiteral("Insert at the playhead and record")});
    add("transport-play", {.icon = QStringLiteral("\u25B6"), .onTap = [a] { a->togglePlay(); }, .tooltip = QStringLiteral("Play / Pause (Space)"),
                           .semanticLabel = QStringLiteral("Play")});
    add("transport-stop", {.icon = QStringLiteral("\u25A0"), .onTap = [a] { a->stop(); }, .tooltip = QStringLiteral("Stop"),
                           .semanticLabel = QStringLiteral("Stop")});
    add("transport-end", {.icon = QStringLiteral("\u25B6|"), .onTap = [sink, c] {
                              double end = 0;
                              for (const auto& [track, clips] : *c->read(state::timelineProvider)->clipsByTrack)
                                  for (const auto& clip : *clips) end = std::max(end, clip.timelineStart + clip.duration);
                              sink("C2S_SetTimelinePlayhead", {{"value", end}});
                          },
                          .tooltip = QStringLiteral("Go to end"), .semanticLabel = QStringLiteral("Go to end")});
    add("transport-good-take", {.label = QStringLiteral("Good Take"), .onTap = [sink] { sink("C2S_GoodTake"); },
                                .kind = TransportButtonKind::goodTake, .tooltip = QStringLiteral("Mark this take as good")});
    for (RedoTakeKind kind : {RedoTakeKind::redoRoll, RedoTakeKind::redo, RedoTakeKind::redoAndStop}) {
        const QString key = QStringLiteral("transport-") + QString::fromStdString(toString(kind)).section('.', 1);
        add(key, {.label = QString::fromLatin1(redoLabel(kind)), .onHoldStart = [a, kind] { a->redoPress(kind); },
                  .onHoldEnd = [a] { a->redoRelease(); }, .kind = TransportButtonKind::redoTake,
                  .tooltip = QStringLiteral("Hold to roll back and re-record; release to resume")});
    }
    add("transport-fx-monitor", {.label = QStringLiteral("FX Monitor"), .onTap = [sink] { sink("C2S_ToggleFxMonitor"); },
                                 .tooltip = QStringLiteral("Hear the input through the track's effects")});
    add("transport-find", {.label = QStringLiteral("Find"), .onTap = hooks_.find, .enabled = bool(hooks_.find),
                           .tooltip = QStringLiteral("Find in transcripts")});
    add("transport-exports", {.label = QStringLiteral("Exports"), .onTap = hooks_.exports, .enabled = bool(hooks_.exports),
                              .tooltip = QStringLiteral("Exports")});
    row_->addStretch(1);
    redoStatus_ = new QLabel(this);
    redoStatus_->setObjectName("transport-redo-status");
    redoStatus_->setStyleSheet(QStringLiteral("color: #D8B25C;"));
    column->addWidget(redoStatus_);

    // The on-screen notice that announces every capture before it starts, unless another part of
    // the studio shows one already.
    recordingNotice_ = new QLabel(this);
    recordingNotice_->setObjectName("transport-recording-notice");
    recordingNotice_->setStyleSheet(QStringLiteral("color: #EF7388; font-weight: bold;"));
    recordingNotice_->hide();
    column->addWidget(recordingNotice_);
    if (auto dispatcher = container_.read(state::commandDispatcherProvider); !dispatcher->captureNotice) {
        QPointer<QLabel> notice(recordingNotice_);
        dispatcher->captureNotice = [notice](const std::string&) {
            if (!notice) return;
            notice->setText(QStringLiteral("\u25CF REC: this studio is recording"));
            notice->show();
        };
        boundNotice_ = dispatcher;
    }

    flash_ = new QVariantAnimation(this);
    flash_->setDuration(kFlashMs);
    flash_->setStartValue(0.0);
    flash_->setEndValue(1.0);
    connect(flash_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        auto* play = buttons_.at("transport-play");
        auto p = play->props();
        p.flash = 1.0 - v.toDouble();
        play->setProps(p);
    });
    connect(actions_.get(), &state::Notifier::changed, this, &TransportBar::rebuild);
    container_.listen(state::transportProvider, this, [this](const auto&) { rebuild(); });
    rebuild();
}

TransportBar::~TransportBar() {
    if (auto dispatcher = boundNotice_.lock()) dispatcher->captureNotice = nullptr;
}

TransportButton* TransportBar::add(const QString& key, TransportButton::Props props) {
    auto* b = new TransportButton(std::move(props), this);
    b->setObjectName(key);
    row_->addWidget(b);
    buttons_[key] = b;
    return b;
}

TransportButton* TransportBar::button(const QString& key) const {
    auto it = buttons_.find(key);
    return it == buttons_.end() ? nullptr : it->second;
}

void TransportBar::rebuild() {
    const auto t = container_.read(state::transportProvider);
    auto set = [this](const char* key, auto&& change) {
        auto* b = buttons_.at(key);
        auto p = b->props();
        change(p);
        b->setProps(p);
    };
    set("transport-record", [&](auto& p) { p.active = t->recording; });
    set("transport-play", [&](auto& p) { p.icon = t->timelinePlaying ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"); });
    set("transport-fx-monitor", [&](auto& p) { p.active = t->fxMonitorEnabled; });
    for (const char* key : {"transport-redoRoll", "transport-redo", "transport-redoAndStop"})
        set(key, [&](auto& p) { p.enabled = t->recording; });
    if (t->badTakeState == 1) redoStatus_->setText(QStringLiteral("Redo: Held -- release to roll back and re-record"));
    else if (t->badTakeState == 2) redoStatus_->setText(QStringLiteral("Redo: Rolling back -- resuming recording shortly"));
    else redoStatus_->clear();
    redoStatus_->setVisible(!redoStatus_->text().isEmpty());
    if (!t->recording && !t->livestreamActive) recordingNotice_->hide();

    if (t->audioDropouts > lastDropouts_) {
        lastDropouts_ = t->audioDropouts;
        flash_->stop();
        flash_->start();
    }

    const auto& text = actions_->hint();
    const QString wanted = text ? QString::fromStdString(*text) : QString();
    if (hint_ && (!text || hint_->text() != wanted)) {
        hint_->timer()->stop();
        hint_->hide();
        hint_->deleteLater();
        hint_ = nullptr;
    }
    if (text && !hint_) {
        auto actions = actions_;
        hint_ = new LatchedHint(wanted, [actions] { actions->dismissHint(); }, this);
        static_cast<QVBoxLayout*>(layout())->addWidget(hint_);
    }
}

}  // namespace qm::transport
