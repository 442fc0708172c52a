#include "tracks/midi_track_menu.h"

#include "timeline/grid.h"
#include "ui/kit/qm_menu_popup.h"

#include <QMouseEvent>
#include <QPainter>

#include <set>

namespace qm::tracks {

std::int64_t playheadTick(const midi::MidiProject& project, double seconds) {
    const auto tick = project.time->tempoMap.secondsToTick(seconds);
    return timeline::snapToGrid(tick, timeline::GridDivision::barDivision(), project.time->meterMap);
}

MidiTrackMenu::MidiTrackMenu(std::shared_ptr<MidiTrackSession> session, std::shared_ptr<MidiArrangement> arrangement,
                             std::shared_ptr<MidiMenuServices> services, std::int64_t trackId, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), arrangement_(std::move(arrangement)), services_(std::move(services)), trackId_(trackId) {
    setObjectName("midi-track-menu");
    setFixedSize(22, 20);
    setToolTip(QStringLiteral("Track menu"));
    setCursor(Qt::PointingHandCursor);
    if (!services_) services_ = std::make_shared<MidiMenuServices>();
}

midi::MidiTrackPtr MidiTrackMenu::track() const { return session_->project()->trackById(trackId_); }

std::vector<MidiMenuEntry> MidiTrackMenu::entries() const {
    const auto project = session_->project();
    const auto t = track();
    if (!t) return {};
    std::vector<MidiMenuEntry> out;
    auto add = [&](const char* value, QString text, bool enabled = true) { out.push_back({value, std::move(text), enabled}); };
    auto divider = [&] { out.push_back({"", {}, false}); };
    add("rename", QStringLiteral("Rename..."));
    add("colour", QStringLiteral("Colour..."));
    add("instrument", QStringLiteral("Instrument..."));
    if (t->slotKind == midi::MidiSlotKind::builtIn && t->slotId == "drums") add("drums", QStringLiteral("Drum pattern..."));
    add("stepseq", QStringLiteral("Step sequencer..."));
    add("fx", t->midiFx.empty() ? QStringLiteral("MIDI effects...") : QStringLiteral("MIDI effects (%1)...").arg(t->midiFx.size()));
    add("clip", QStringLiteral("Add clip at playhead"));
    divider();
    const auto& tracks = project->tracks;
    add("up", QStringLiteral("Move up"), !tracks.empty() && tracks.front()->id != trackId_);
    add("down", QStringLiteral("Move down"), !tracks.empty() && tracks.back()->id != trackId_);
    divider();
    if (!t->freeze) {
        add("freeze", QStringLiteral("Freeze to audio"));
        add("freezeOptions", QStringLiteral("Freeze options..."));
    } else {
        add("unfreeze", QStringLiteral("Unfreeze (play the MIDI again)"));
        add("flatten", QStringLiteral("Flatten (keep the audio, drop the MIDI)"));
    }
    add("bounce", QStringLiteral("Bounce in place (new audio track, MIDI kept muted)"));
    add("bounceReplace", QStringLiteral("Bounce in place and replace the MIDI"));
    divider();
    add("exportTrack", QStringLiteral("Export this track as .mid..."));
    add("exportAll", QStringLiteral("Export all tracks to one .mid (SMF 1)..."));
    add("exportEach", QStringLiteral("Export each track to its own .mid..."));
    divider();
    add("delete", QStringLiteral("Delete track and its clips"));
    return out;
}

void MidiTrackMenu::say(std::optional<std::string> message) {
    if (message && services_->say) services_->say(*message);
}

void MidiTrackMenu::choose(const std::string& value) {
    const auto t = track();
    if (!t) return;
    const auto id = trackId_;
    auto session = session_;
    auto& s = *services_;
    // Awaited work reports back only while this menu's screen is still shown.
    QPointer<MidiTrackMenu> alive(this);
    auto report = [alive](std::optional<std::string> message) {
        if (alive) alive->say(std::move(message));
    };
    const double seconds = s.playheadSeconds ? s.playheadSeconds() : 0.0;
    if (value == "rename") {
        if (s.promptText)
            s.promptText(QStringLiteral("Track name"), QString::fromStdString(t->name), [session, id](std::optional<QString> name) {
                if (name && !name->isEmpty()) session->renameTrack(id, name->toStdString());
            });
    } else if (value == "colour") {
        if (s.pickColour)
            s.pickColour([session, id](std::optional<std::int64_t> colour) {
                if (colour) session->setTrackColour(id, *colour);
            });
    } else if (value == "instrument") {
        if (s.openInstrument) s.openInstrument(id);
    } else if (value == "drums") {
        if (s.openDrums) s.openDrums(id);
    } else if (value == "stepseq") {
        if (s.openStepSequencer) s.openStepSequencer(id, playheadTick(*session->project(), seconds));
    } else if (value == "fx") {
        if (s.openMidiFx) s.openMidiFx(id);
    } else if (value == "clip") {
        const auto clip = session->addEmptyClip(id, playheadTick(*session->project(), seconds));
        if (clip && arrangement_) arrangement_->select({clip});
    } else if (value == "up" || value == "down") {
        session->moveTrack(id, value == "up" ? -1 : 1);
    } else if (value == "freeze") {
        if (s.freeze) s.freeze(id, std::nullopt, report);
    } else if (value == "freezeOptions") {
        if (!s.freezeOptions) return;
        std::set<int> channels;
        for (const auto& clip : session->project()->clips)
            if (clip->trackId() == id)
                for (const auto& n : clip->notes()) channels.insert(n.channel);
        auto services = services_;
        s.freezeOptions(int(channels.size()), t->name.empty() ? "track" : t->name,
                        [services, id, report](std::optional<midi::FreezeOptions> options) {
                            if (options && services->freeze) services->freeze(id, options, report);
                        });
    } else if (value == "unfreeze") {
        if (s.unfreeze) s.unfreeze(id, report);
    } else if (value == "flatten") {
        session->flattenTrack(id);
        report("Flattened: the MIDI track is gone, the audio stays (Undo brings it back)");
    } else if (value == "bounce" || value == "bounceReplace") {
        if (s.bounce) s.bounce(id, value == "bounceReplace", report);
    } else if (value == "exportTrack") {
        if (s.exportMidi) s.exportMidi("oneTrack", id, report);
    } else if (value == "exportAll") {
        if (s.exportMidi) s.exportMidi("allInOne", std::nullopt, report);
    } else if (value == "exportEach") {
        if (s.exportMidi) s.exportMidi("eachTrack", std::nullopt, report);
    } else if (value == "delete") {
        session->removeTrack(id);
    }
}

void MidiTrackMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u22EE"));
}

void MidiTrackMenu::mousePressEvent(QMouseEvent*) {
    QList<QmMenuItem> items;
    for (const auto& e : entries()) {
        if (e.value.empty()) {
            items << QmMenuItem::separatorItem();
            continue;
        }
        QmMenuItem item;
        item.label = e.text;
        item.enabled = e.enabled;
        QPointer<MidiTrackMenu> self(this);
        item.action = [self, value = e.value] {
            if (self) self->choose(value);
        };
        items << item;
    }
    auto* popup = new QmMenuPopup(QmMenuPopup::entriesOf(items), QmPopupStyle::contextMenu(), window());
    popup->onClosed = [](const QmMenuItem* chosen) {
        if (chosen && chosen->action) chosen->action();
    };
    popup->popupAt(mapToGlobal(QPoint(0, height())));
}

}  // namespace qm::tracks
