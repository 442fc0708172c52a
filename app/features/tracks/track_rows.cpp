#include "tracks/track_rows.h"

#include "state/app_providers.h"
#include "tracks/tracks_actions.h"
#include "tracks/tracks_providers.h"
#include "ui/kit/meter_math.h"
#include "ui/kit/qm_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace qm::tracks {

double gainDbToLinear(double db) { return db <= -70 ? 0.0 : std::pow(10.0, db / 20); }
double gainLinearToDb(double linear) { return linear <= 0 ? -70.0 : std::clamp(20 * std::log10(linear), -70.0, 12.0); }

int shownRowHeight(std::uint32_t heightPx, bool panLaneOpen, bool narrow) {
    return std::max<int>(int(heightPx), kMinRowHeight) + (panLaneOpen ? 52 : 0) + (narrow ? 45 : 0);
}

namespace {

QHBoxLayout* line(QVBoxLayout* column, int spacing = 4) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    column->addLayout(row);
    return row;
}

QmToggle* toggle(const char* key, const QString& caption, const QString& tip, double minWidth, std::function<void(bool)> onChanged) {
    auto* t = new QmToggle({caption, false, std::move(onChanged), true, minWidth, tip});
    t->setObjectName(key);
    t->setProperty("qmTip", tip);
    t->setProperty("qmMinWidth", minWidth);
    return t;
}

// The toggle flips its own state on a tap; a rebuild with the owner's value brings it in step.
void syncToggle(QmToggle* t, bool value, std::function<void(bool)> onChanged) {
    if (t->checked() == value) return;
    t->setProps({t->accessibleName(), !value, onChanged, true, t->property("qmMinWidth").toDouble(), t->property("qmTip").toString()});
    t->setProps({t->accessibleName(), value, onChanged, true, t->property("qmMinWidth").toDouble(), t->property("qmTip").toString()});
}

QLabel* typeIcon(const QString& glyph, const QString& tip, const char* key) {
    auto* l = new QLabel(glyph);
    l->setObjectName(key);
    l->setToolTip(tip);
    setTextLook(l, 0xB3FFFFFF, 14);
    return l;
}

bool narrowWindow(const QWidget* w) { return w->window() && w->window()->width() < 600; }

}  // namespace

TrackRow::TrackRow(state::ProviderContainer& container, timeline::RowEntry entry, RowReorderController* controller, RowCallbacks callbacks,
                   QWidget* parent)
    : QWidget(parent), container_(container), entry_(entry), controller_(controller), callbacks_(std::move(callbacks)) {
    actions_ = container_.read(tracksActionsProvider);
    lanes_ = container_.read(panLaneExpandedProvider);
    auto* scheduler = container_.read(state::schedulerProvider);
    gainSend_ = std::make_unique<platform::Throttled<double>>([this](const double& v) { actions_->liveTrackGain(index(), v); }, *scheduler);
    panSend_ = std::make_unique<platform::Throttled<double>>([this](const double& v) { actions_->liveTrackPan(index(), v); }, *scheduler);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* first = line(column);
    const std::string key = timeline::rowKey(false, entry_.id);
    first->addWidget(new RowDragHandle(!entry_.pinned, {[this, key](double y) { controller_->start(key, y); },
                                                        [this](double y) { controller_->update(y); },
                                                        [this] {
                                                            const auto plan = controller_->finish();
                                                            if (callbacks_.reorderDone) callbacks_.reorderDone(plan);
                                                        },
                                                        [this] { controller_->cancel(); }}));
    first->addWidget(typeIcon(QStringLiteral("\u25C9"), QStringLiteral("Audio track"), "audio-track-icon"));
    name_ = new EditableName({}, [this](const QString& text) {
        actions_->rename(index(), text.toStdString());
        refresh();
    });
    first->addWidget(name_, 1);
    auto* fx = new RowButton(QStringLiteral("FX"), [this] {
        if (callbacks_.openFx) callbacks_.openFx(index());
    });
    fx->setObjectName("fx-button");
    fx->setFixedWidth(24);
    first->addWidget(fx);

    auto* second = line(column);
    mute_ = toggle("track-mute", QStringLiteral("M"), QStringLiteral("Mute"), 34, [this](bool on) {
        actions_->setMuted(index(), !on, on);
    });
    solo_ = toggle("track-solo", QStringLiteral("S"), QStringLiteral("Solo"), 34, [this](bool on) { actions_->setSoloed(index(), !on, on); });
    arm_ = toggle("track-arm", QStringLiteral("R"), QStringLiteral("Record arm"), 34, [this](bool) { actions_->arm(index()); });
    monitor_ = toggle("track-monitor", QStringLiteral("I"), QStringLiteral("Input monitoring"), 34,
                      [this](bool on) { actions_->setMonitoring(index(), !on, on); });
    music_ = toggle("track-music", QStringLiteral("\u266A"),
                    QStringLiteral("Music track (instrument): no voice processing on this track only. Other tracks and remote speakers keep it."),
                    30, [this](bool on) { actions_->setMusicTrack(index(), on); });
    for (auto* t : {mute_, solo_, arm_, monitor_, music_}) second->addWidget(t);
    second->addStretch(1);

    auto* third = line(column, 8);
    gain_ = new CompactKnob({QStringLiteral("G"), -70, 12, 0, [](double v) { return formatDb(v, 1); },
                             [this](double v) {
                                 actions_->beginTrackGesture(index(), true);
                                 gainSend_->call(gainDbToLinear(v));
                             },
                             [this](double v) {
                                 gainSend_->cancel();
                                 actions_->commitTrackGain(index(), gainDbToLinear(v));
                             }});
    gain_->setObjectName("gain-knob");
    pan_ = new CompactKnob({QStringLiteral("P"), -100, 100, 0, [](double v) { return QString::number(std::lround(v)); },
                            [this](double v) {
                                actions_->beginTrackGesture(index(), false);
                                panSend_->call(v / 100);
                            },
                            [this](double v) {
                                panSend_->cancel();
                                actions_->commitTrackPan(index(), v / 100);
                            }});
    pan_->setObjectName("pan-knob");
    third->addWidget(gain_);
    third->addWidget(pan_);
    third->addStretch(1);

    auto* fourth = line(column);
    input_ = new MiniSelect({QStringLiteral("In"), {}, {}, [this](const std::string& key) {
                                 for (const auto& c : inputSourceChoices(inputCount_))
                                     if (c.key == key) {
                                         actions_->setInputSource(index(), c);
                                         break;
                                     }
                             },
                             QStringLiteral("Recording input")});
    input_->setObjectName("track-input");
    bus_ = new MiniSelect({QStringLiteral("Bus"), {}, {}, [this](const std::string& v) { actions_->setBus(index(), std::stoll(v)); },
                           QStringLiteral("Audio destination bus")});
    bus_->setObjectName("track-bus");
    fourth->addWidget(input_, 1);
    fourth->addWidget(bus_, 1);

    auto* fifth = line(column);
    ambient_ = new RowButton(QStringLiteral("Ambient..."), nullptr, false,
                             QStringLiteral("Ambient generator settings: style, seed, ending, key, length and macros. Arm the track and press "
                                            "Record to capture it."));
    panEdit_ = new RowButton(QStringLiteral("Pan Edit"), [this] {
        const auto i = index();
        const bool wasOpen = lanes_->isOpen(i);
        lanes_->toggle(i);
        auto lanes = lanes_;
        actions_->history().recordLocal(wasOpen ? "Collapse Pan Lane" : "Expand Pan Lane", [lanes, i] { lanes->toggle(i); },
                                        [lanes, i] { lanes->toggle(i); });
    }, false, QStringLiteral("Expand the pan-automation lane under this track (shows each clip's own pan curve)"));
    panEdit_->setObjectName("pan-edit");
    clearPan_ = new RowButton(QStringLiteral("Clear Pan"), [this] { actions_->clearPan(index()); }, false,
                              QStringLiteral("Clear this track's pan knob and every one of its clips' pan automation"));
    clearPan_->setObjectName("clear-pan");
    delete_ = new RowButton(QStringLiteral("Delete"), nullptr, true);
    delete_->setObjectName("track-delete");
    for (auto* b : {ambient_, panEdit_, clearPan_, delete_}) fifth->addWidget(b);
    fifth->addStretch(1);
    column->addStretch(1);

    RowFrame::Props props;
    props.rowKey = key;
    props.color = rowColour(entry_.index);
    props.resizeHandle = true;
    props.onTap = [this] { actions_->selectTarget(index()); };
    frame_ = new RowFrame(props, controller_, content,
                          {[this] {
                               const auto s = container_.read(state::appStateProvider);
                               if (entry_.index < s->tracks->tracks->size()) startHeight_ = int((*s->tracks->tracks)[entry_.index].heightPx);
                           },
                           [this](double travel) { actions_->patchTrack(index(), std::nullopt, std::nullopt, std::uint32_t(resizedHeight(startHeight_, travel))); },
                           [this](double travel) { actions_->commitHeight(index(), startHeight_, resizedHeight(startHeight_, travel)); }},
                          this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 2);
    outer->addWidget(frame_);

    // The header follows its track, the bus list and the input devices (not every meter tick).
    container_.listen(state::tracksProvider, this, [this](const auto&) { refresh(); });
    container_.listen(state::busesProvider, this, [this](const auto&) { refresh(); });
    container_.listen(state::devicesProvider, this, [this](const auto&) { refresh(); });
    connect(lanes_.get(), &state::Notifier::changed, this, &TrackRow::refresh);
    refresh();
}

TrackRow::~TrackRow() {
    // A pending live send is dropped with the row.
    gainSend_->cancel();
    panSend_->cancel();
}

void TrackRow::setEntry(const timeline::RowEntry& entry) {
    entry_ = entry;
    refresh();
}

QWidget* TrackRow::control(const char* objectName) const { return findChild<QWidget*>(QString::fromLatin1(objectName)); }

void TrackRow::refresh() {
    const auto s = container_.read(state::appStateProvider);
    const auto& tracks = *s->tracks->tracks;
    if (entry_.index >= tracks.size()) return;
    const auto& t = tracks[entry_.index];
    name_->setName(QString::fromStdString(t.name));
    if (auto* fx = control("fx-button")) {
        fx->setToolTip(QString::fromStdString(t.name) + QStringLiteral(" FX"));
        fx->setAccessibleName(QStringLiteral("Open ") + QString::fromStdString(t.name) + QStringLiteral(" FX"));
    }
    syncToggle(mute_, t.muted, [this](bool on) { actions_->setMuted(index(), !on, on); });
    syncToggle(solo_, t.soloed, [this](bool on) { actions_->setSoloed(index(), !on, on); });
    syncToggle(arm_, t.armed, [this](bool) { actions_->arm(index()); });
    syncToggle(monitor_, t.monitoring, [this](bool on) { actions_->setMonitoring(index(), !on, on); });
    syncToggle(music_, (t.inputSource & kMusicFlag) != 0, [this](bool on) { actions_->setMusicTrack(index(), on); });
    music_->setVisible(t.supportsMicArm);
    input_->setVisible(t.supportsMicArm);

    gain_->setOwnerValue(gainLinearToDb(t.gainLinear));
    pan_->setOwnerValue(t.pan * 100);

    inputCount_ = activeInputChannelCount(*s->devices);
    std::vector<MiniSelect::Option> inputs;
    for (const auto& c : inputSourceChoices(inputCount_)) inputs.push_back({c.key, QString::fromStdString(c.label)});
    input_->setOptionsAndValue(std::move(inputs), currentInputChoice(t, inputCount_).key);
    std::vector<MiniSelect::Option> buses;
    for (std::size_t i = 0; i < s->buses->buses->size(); ++i) buses.push_back({std::to_string(i), QString::fromStdString((*s->buses->buses)[i].name)});
    bus_->setOptionsAndValue(std::move(buses), std::to_string(t.busIndex));

    ambient_->setVisible((t.inputSource & 0x7F) == 2);
    const bool open = lanes_->isOpen(index());
    panEdit_->setLabel(open ? QStringLiteral("Hide Pan") : QStringLiteral("Pan Edit"));
    const QString name = QString::fromStdString(t.name);
    if (tracks.size() > 1)
        delete_->setOnTap([this, name] {
            if (!callbacks_.confirmDelete || callbacks_.confirmDelete(name)) actions_->deleteTrack(index());
        });
    else delete_->setOnTap(nullptr);

    auto props = frame_->props();
    props.selected = s->tracks->selectedIndex == index();
    props.height = shownRowHeight(t.heightPx, open, narrowWindow(this));
    frame_->setProps(props);
}

// ---------------------------------------------------------------------------------------------

BusRow::BusRow(state::ProviderContainer& container, timeline::RowEntry entry, RowReorderController* controller, RowCallbacks callbacks,
               QWidget* parent)
    : QWidget(parent), container_(container), entry_(entry) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* first = line(column);
    const std::string key = timeline::rowKey(true, entry_.id);
    first->addWidget(new RowDragHandle(!entry_.pinned, {[controller, key](double y) { controller->start(key, y); },
                                                        [controller](double y) { controller->update(y); },
                                                        [controller, callbacks] {
                                                            const auto plan = controller->finish();
                                                            if (callbacks.reorderDone) callbacks.reorderDone(plan);
                                                        },
                                                        [controller] { controller->cancel(); }}));
    first->addWidget(typeIcon(QStringLiteral("\u2942"), QStringLiteral("Bus"), "bus-icon"));
    name_ = new QLabel;
    setTextLook(name_, 0xFFFFFFFF, 0, true);
    first->addWidget(name_, 1);
    auto* fx = new RowButton(QStringLiteral("FX"), [callbacks, this] {
        if (callbacks.openFx) callbacks.openFx(32 + std::int64_t(entry_.index));
    });
    fx->setObjectName("fx-button");
    fx->setFixedWidth(24);
    first->addWidget(fx);
    column->addStretch(1);
    RowFrame::Props props;
    props.rowKey = key;
    props.color = QColor::fromRgba(0xFF26272C);
    props.height = 60;
    props.topBorder = true;
    frame_ = new RowFrame(props, controller, content, {}, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 2);
    outer->addWidget(frame_);
    container_.listen(state::busesProvider, this, [this](const auto&) { refresh(); });
    refresh();
}

void BusRow::setEntry(const timeline::RowEntry& entry) {
    entry_ = entry;
    refresh();
}

void BusRow::refresh() {
    const auto buses = container_.read(state::busesProvider)->buses;
    if (entry_.index < buses->size()) name_->setText(QString::fromStdString((*buses)[entry_.index].name));
}

// ---------------------------------------------------------------------------------------------

MidiTrackRow::MidiTrackRow(state::ProviderContainer& container, std::int64_t trackId, RowReorderController* controller, QWidget* parent)
    : QWidget(parent), session_(container.read(midiTrackSessionProvider)), trackId_(trackId) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* first = line(column);
    first->addWidget(new RowDragHandle(false, {}));
    first->addWidget(typeIcon(QStringLiteral("\u266B"), QStringLiteral("MIDI track"), "midi-track-icon"));
    name_ = new QLabel;
    setTextLook(name_, 0xFFFFFFFF, 0, true);
    first->addWidget(name_, 1);
    menu_ = new MidiTrackMenu(session_, container.read(midiArrangementProvider), container.read(midiMenuServicesProvider), trackId_);
    first->addWidget(menu_);
    auto* second = line(column);
    auto session = session_;
    mute_ = toggle("midi-mute", QStringLiteral("M"), QStringLiteral("Mute"), 34, [session, trackId](bool on) { session->setTrackMute(trackId, on); });
    solo_ = toggle("midi-solo", QStringLiteral("S"), QStringLiteral("Solo"), 34, [session, trackId](bool on) { session->setTrackSolo(trackId, on); });
    second->addWidget(mute_);
    second->addWidget(solo_);
    second->addStretch(1);
    column->addStretch(1);
    RowFrame::Props props;
    props.rowKey = timeline::midiRowKey(std::uint32_t(trackId));
    props.height = kMinRowHeight;
    frame_ = new RowFrame(props, controller, content, {}, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 2);
    outer->addWidget(frame_);
    connect(session_.get(), &state::Notifier::changed, this, &MidiTrackRow::refresh);
    refresh();
}

void MidiTrackRow::refresh() {
    const auto project = session_->project();
    const auto t = project->trackById(trackId_);
    if (!t) return;
    name_->setText(QString::fromStdString(t->name));
    auto session = session_;
    const auto id = trackId_;
    syncToggle(mute_, t->mute, [session, id](bool on) { session->setTrackMute(id, on); });
    syncToggle(solo_, t->solo, [session, id](bool on) { session->setTrackSolo(id, on); });
    auto props = frame_->props();
    props.color = QColor::fromRgba(project->trackColourArgb(*t)).darker(260);
    frame_->setProps(props);
}

}  // namespace qm::tracks
