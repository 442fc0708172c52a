#include "tracks/tracks_panel.h"

#include "history/engine_command.h"
#include "state/app_providers.h"
#include "tracks/track_rows.h"
#include "tracks/tracks_providers.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_menu_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

namespace qm::tracks {

std::string toString(AddKind kind) {
    static const char* names[] = {"audio", "midi", "bus", "ambient", "importMidi"};
    return std::string("_AddKind.") + names[int(kind)];
}

// ---- InstrumentTrackRow ----

InstrumentTrackRow::InstrumentTrackRow(std::shared_ptr<AmbientInstrument> controller, std::function<void()> onEditAsMidi, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName("instrument-track-row");
    setFixedHeight(kMinRowHeight + 2);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    auto* icon = new QLabel(QStringLiteral("\u2637"));
    setTextLook(icon, 0xFFFFFFFF);
    auto* title = new QLabel(QStringLiteral("Ambient instrument"));
    setTextLook(title, 0xFFFFFFFF, 0, true);
    auto controllerRef = controller_;
    auto* close = new RowButton(QStringLiteral("\u2715"), [controllerRef] { controllerRef->clearInstrumentTrack(); }, false,
                                QStringLiteral("Remove the instrument track from the timeline"));
    close->setObjectName("instrument-close");
    first->addWidget(icon);
    first->addWidget(title, 1);
    first->addWidget(close);
    column->addLayout(first);
    summary_ = new QLabel;
    summary_->setObjectName("instrument-summary");
    setTextLook(summary_, 0xFF9A9AA3, 11);
    column->addWidget(summary_);
    auto* third = new QHBoxLayout;
    mute_ = new RowButton(QStringLiteral("M"), nullptr);
    mute_->setObjectName("instrument-mute");
    mute_->setFixedSize(26, 20);
    editAsMidi_ = new RowButton(QStringLiteral("Edit as MIDI"), std::move(onEditAsMidi), false,
                                QStringLiteral("Turn the notes of this track into a MIDI track you can edit"));
    editAsMidi_->setObjectName("instrument-edit-as-midi");
    auto* caption = new QLabel(QStringLiteral("Gain"));
    setTextLook(caption, 0xFFB7B7C0, 11);
    gain_ = new QSlider(Qt::Horizontal);
    gain_->setObjectName("instrument-gain");
    gain_->setRange(0, 200);
    connect(gain_, &QSlider::valueChanged, this, [controllerRef](int v) { controllerRef->setInstrumentGain(v / 100.0); });
    third->addWidget(mute_);
    third->addWidget(editAsMidi_);
    third->addWidget(caption);
    third->addWidget(gain_, 1);
    column->addLayout(third);
    column->addStretch(1);
    connect(controller_.get(), &state::Notifier::changed, this, &InstrumentTrackRow::refresh);
    refresh();
}

void InstrumentTrackRow::refresh() {
    const auto track = controller_->instrumentTrack();
    if (!track) {
        summary_->clear();
        return;
    }
    summary_->setText(QString::fromStdString((track->style.empty() ? std::string("generated") : track->style) + "  -  " +
                                             std::to_string(track->noteClips.size()) + " clip(s)"));
    const bool muted = track->muted;
    auto controller = controller_;
    mute_->setOnTap([controller, muted] { controller->setInstrumentMuted(!muted); });
    mute_->setToolTip(muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    mute_->setFill(muted ? std::optional<QColor>(QColor::fromRgba(0xFFD98B2B)) : std::nullopt);
    editAsMidi_->setVisible(!track->noteClips.empty());
    const QSignalBlocker block(gain_);
    gain_->setValue(int(std::lround(std::clamp(track->gain, 0.0, 2.0) * 100)));
}

void InstrumentTrackRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect box = rect().adjusted(0, 0, 0, -2);
    p.fillRect(box, QColor::fromRgba(TracksPanel::kBackground));
    p.setPen(QColor::fromRgba(0xFF3A3A42));
    p.drawRect(box.adjusted(0, 0, -1, -1));
}

// ---- TracksPanel ----

namespace {

// The button at the end of the list: a menu of the kinds of row that can be added.
class AddTrackButton : public RowButton {
public:
    AddTrackButton(state::ProviderContainer& container, std::shared_ptr<MidiMenuServices> services)
        : RowButton(QStringLiteral("+ Add track"), nullptr), container_(container), services_(std::move(services)) {
        setObjectName("add-track");
        setFixedHeight(28);
        setOnTap([this] { openMenu(); });
    }
    void add(AddKind kind) {
        auto sink = container_.read(state::commandSinkProvider);
        const auto s = container_.read(state::appStateProvider);
        switch (kind) {
            case AddKind::audio:
                sink->dispatch(history::EngineCommand(
                    "C2S_AddTrack", {{"name", "Track " + std::to_string(s->tracks->tracks->size() + 1)}, {"insertPosition", history::Cmd::kAddPoint}}));
                break;
            case AddKind::bus:
                sink->dispatch(history::EngineCommand(
                    "C2S_AddBus", {{"name", "Bus " + std::to_string(s->buses->buses->size())}, {"insertPosition", history::Cmd::kAddPoint}}));
                break;
            case AddKind::midi:
                if (services_->addMidiTrack) services_->addMidiTrack();
                break;
            case AddKind::ambient:
                if (services_->addAmbient) services_->addAmbient();
                break;
            case AddKind::importMidi:
                if (services_->importMidi) services_->importMidi();
                break;
        }
    }

private:
    void openMenu() {
        const std::pair<AddKind, QString> kinds[] = {{AddKind::audio, QStringLiteral("Audio track")},
                                                     {AddKind::midi, QStringLiteral("MIDI track")},
                                                     {AddKind::bus, QStringLiteral("Bus")},
                                                     {AddKind::ambient, QStringLiteral("Ambient generator")},
                                                     {AddKind::importMidi, QStringLiteral("Import MIDI file...")}};
        QList<QmMenuItem> items;
        for (const auto& [kind, label] : kinds) {
            QmMenuItem item;
            item.label = label;
            item.action = [this, kind = kind] { add(kind); };
            item.enabled = kind == AddKind::audio || kind == AddKind::bus || (kind == AddKind::midi && services_->addMidiTrack) ||
                           (kind == AddKind::ambient && services_->addAmbient) || (kind == AddKind::importMidi && services_->importMidi);
            items << item;
        }
        auto* popup = new QmMenuPopup(QmMenuPopup::entriesOf(items), QmPopupStyle::contextMenu(), window());
        popup->onClosed = [](const QmMenuItem* chosen) {
            if (chosen && chosen->action) chosen->action();
        };
        popup->popupAt(mapToGlobal(QPoint(0, height())));
    }
    state::ProviderContainer& container_;
    std::shared_ptr<MidiMenuServices> services_;
};

// Clears the MIDI arrangement's track selection when a pointer goes down anywhere on a row.
class RowPress : public QObject {
public:
    RowPress(std::shared_ptr<MidiArrangement> arrangement, QObject* parent) : QObject(parent), arrangement_(std::move(arrangement)) {}
    void watch(QWidget* w) {
        w->installEventFilter(this);
        for (auto* child : w->findChildren<QWidget*>()) child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && arrangement_) arrangement_->selectTrack(std::nullopt);
        return false;
    }

private:
    std::shared_ptr<MidiArrangement> arrangement_;
};

}  // namespace

TracksPanel::TracksPanel(state::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), session_(container.read(midiTrackSessionProvider)),
      arrangement_(container.read(midiArrangementProvider)), ambient_(container.read(ambientInstrumentProvider)) {
    setObjectName("tracks-panel");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bands_ = new QWidget(this);
    bands_->setObjectName("tracks-bands-spacer");
    column->addWidget(bands_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("tracks-viewport");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setPalette(pal);
    list_ = new QWidget;
    list_->setObjectName("tracks-list");
    list_->setPalette(pal);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    column->addWidget(scroll_, 1);

    auto* c = &container_;
    reorder_ = new RowReorderController([c] { return c->read(rowEntriesProvider); }, scroll_, this);
    indicator_ = new DropIndicatorLine(list_);
    indicator_->hide();
    connect(reorder_, &state::Notifier::changed, this, &TracksPanel::placeIndicator);

    container_.listen(state::devicesProvider, this, [c](const auto&) { c->read(tracksActionsProvider)->resetUnavailableTrackInputs(); });
    container_.listen(rowEntriesProvider, this, [this](const auto&) { rebuild(); });
    for (state::Notifier* n : std::initializer_list<state::Notifier*>{session_.get(), arrangement_.get(), ambient_.get()})
        if (n) connect(n, &state::Notifier::changed, this, &TracksPanel::rebuild);
    rebuild();
}

QWidget* TracksPanel::make(const std::string& key, const std::function<QWidget*()>& build) {
    if (auto it = byKey_.find(key); it != byKey_.end() && it->second) return it->second;
    QWidget* w = build();
    w->setObjectName(QString::fromStdString(key));
    byKey_[key] = w;
    return w;
}

void TracksPanel::rebuild() {
    const auto entries = container_.read(rowEntriesProvider);
    std::vector<std::string> keys;
    for (const auto& e : entries) keys.push_back(timeline::rowKey(e.isBus, e.id));
    reorder_->prune(keys);
    bands_->setFixedHeight(arrangement_ ? arrangement_->bandsHeight() : 0);

    const std::size_t p = timeline::midiInsertIndex(entries);
    std::vector<std::int64_t> midi;
    if (session_)
        for (const auto& t : session_->project()->tracks) midi.push_back(t->id);
    auto* press = findChild<QObject*>(QStringLiteral("row-press"));
    if (!press) {
        press = new RowPress(arrangement_, this);
        press->setObjectName(QStringLiteral("row-press"));
    }
    RowCallbacks callbacks;
    auto* c = &container_;
    callbacks.reorderDone = [c](std::optional<ReorderPlan> plan) {
        if (plan) c->read(tracksActionsProvider)->reorder(*plan);
    };
    callbacks.confirmDelete = [this](const QString& name) {
        return QMessageBox::question(this, QStringLiteral("Delete track"), QStringLiteral("Delete \"%1\" and its clips?").arg(name)) ==
               QMessageBox::Yes;
    };

    std::vector<std::string> order;
    std::vector<QWidget*> widgets;
    auto entryRow = [&](const timeline::RowEntry& e) {
        const auto key = timeline::rowKey(e.isBus, e.id);
        QWidget* w = make(key, [&]() -> QWidget* {
            QWidget* row = e.isBus ? static_cast<QWidget*>(new BusRow(container_, e, reorder_, callbacks))
                                   : static_cast<QWidget*>(new TrackRow(container_, e, reorder_, callbacks));
            static_cast<RowPress*>(press)->watch(row);
            return row;
        });
        if (auto* t = qobject_cast<TrackRow*>(w)) t->setEntry(e);
        if (auto* b = qobject_cast<BusRow*>(w)) b->setEntry(e);
        order.push_back(key);
        widgets.push_back(w);
    };
    for (std::size_t i = 0; i < p; ++i) entryRow(entries[i]);
    for (auto id : midi) {
        const auto key = timeline::midiRowKey(std::uint32_t(id));
        widgets.push_back(make(key, [&] { return new MidiTrackRow(container_, id, reorder_); }));
        order.push_back(key);
    }
    for (std::size_t i = p; i < entries.size(); ++i) entryRow(entries[i]);
    if (ambient_ && ambient_->instrumentTrack()) {
        widgets.push_back(make("instrument", [&] { return new InstrumentTrackRow(ambient_, [this] { editAsMidi(); }); }));
        order.push_back("instrument");
    }
    widgets.push_back(make("add-track", [&] { return new AddTrackButton(container_, container_.read(midiMenuServicesProvider)); }));
    order.push_back("add-track");

    // Rows whose key is gone go away; the others take their new places.
    for (auto it = byKey_.begin(); it != byKey_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            if (it->second) it->second->deleteLater();
            it = byKey_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto* w : widgets) listLayout_->removeWidget(w);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        listLayout_->insertWidget(int(i), widgets[i]);
        widgets[i]->show();
    }
    order_ = std::move(order);
    indicator_->raise();
}

std::vector<QWidget*> TracksPanel::rows() const {
    std::vector<QWidget*> out;
    for (const auto& key : order_) out.push_back(row(key));
    return out;
}

QWidget* TracksPanel::row(const std::string& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second.data();
}

void TracksPanel::placeIndicator() {
    const auto& target = reorder_->target();
    QWidget* frame = target ? reorder_->frameFor(target->lineKey) : nullptr;
    if (!target || !frame) {
        indicator_->hide();
        return;
    }
    const QPoint topLeft = frame->mapTo(list_, QPoint(0, 0));
    const int y = target->lineAtTop ? topLeft.y() - 2 : topLeft.y() + frame->height() - 2;
    indicator_->setGeometry(topLeft.x() + 4, y, frame->width() - 8, 4);
    indicator_->show();
    indicator_->raise();
}

void TracksPanel::editAsMidi() {
    if (!session_ || !ambient_) return;
    const auto track = ambient_->instrumentTrack();
    const auto clips = track ? track->noteClips : std::vector<timeline::NoteClip>{};
    auto ambient = ambient_;
    // The undo of the new MIDI track gives the instrument track its note clips back.
    const auto id = session_->addAmbientTrackFromNoteClips(clips, [ambient, clips](bool undoing) {
        if (undoing) ambient->restoreInstrumentNoteClips(clips);
        else ambient->removeInstrumentNoteClips();
    });
    if (id != 0) ambient_->removeInstrumentNoteClips();
}

}  // namespace qm::tracks
