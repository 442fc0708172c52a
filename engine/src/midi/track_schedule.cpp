#include "midi/track_schedule.h"

#include "midi/midi_fx.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

int orderRank(uint8_t type) {
    if (type == scheduled_event_type::noteOff) return 0;
    if (type == scheduled_event_type::noteOn) return 2;
    return 1;
}

inline bool scheduledBefore(const ScheduledMidiEvent& a, const ScheduledMidiEvent& b) {
    if (a.time != b.time) return a.time < b.time;
    return orderRank(a.type) < orderRank(b.type);
}

void insertionSort(ScheduledMidiEvent* first, ScheduledMidiEvent* last) {
    for (ScheduledMidiEvent* i = first + 1; i < last; ++i) {
        ScheduledMidiEvent v = *i;
        ScheduledMidiEvent* j = i;
        while (j > first && scheduledBefore(v, *(j - 1))) {
            *j = *(j - 1);
            --j;
        }
        *j = v;
    }
}

constexpr std::size_t kRun = 32;
constexpr std::size_t kMaxEvents = 4000000;
constexpr std::size_t kMaxPayloads = 100000;
constexpr std::size_t kMaxPorts = 254;

}  // namespace

void sortScheduledEvents(std::vector<ScheduledMidiEvent>& events) {
    if (events.size() <= kRun) {
        if (events.size() > 1) insertionSort(events.data(), events.data() + events.size());
        return;
    }
    // The library's stable sort is a merge sort with a temporary buffer over insertion-sorted runs.
    std::stable_sort(events.begin(), events.end(),
                     [](const ScheduledMidiEvent& a, const ScheduledMidiEvent& b) { return scheduledBefore(a, b); });
}

std::unique_ptr<ScheduledEventList> makeScheduledEventList(std::vector<ScheduledMidiEvent> events,
                                                           std::vector<std::vector<uint8_t>> payloads) {
    auto list = std::make_unique<ScheduledEventList>();
    sortScheduledEvents(events);
    list->events = std::move(events);
    list->payloads = std::move(payloads);
    return list;
}

std::vector<ScheduledMidiEvent> scheduleTrackEvents(const EngineMidiProject& project, double sampleRate,
                                                    ScheduleMode mode, std::vector<std::string>* portNames,
                                                    bool skipAmbientTracks, bool skipOtherTracks,
                                                    const MidiSlotMap* slotMap, std::vector<uint8_t>* slotIndexOut,
                                                    std::vector<std::vector<uint8_t>>* payloadsOut) {
    namespace et = scheduled_event_type;
    std::vector<ScheduledMidiEvent> out;
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const EngineTempoMap map = project.tempoMap(rate);
    const bool anySolo = std::any_of(project.tracks.begin(), project.tracks.end(),
                                     [](const EngineMidiTrack& t) { return t.solo; });
    const bool external = mode == ScheduleMode::external;
    std::vector<std::string> localPorts;
    std::vector<std::string>& ports = portNames ? *portNames : localPorts;
    std::vector<ClipNoteEvent> noteEvents;
    std::size_t expected = 0;
    for (const auto& c : project.clips) expected += 2 * c.notes.size();
    out.reserve(std::min(expected, kMaxEvents));

    auto findClip = [&](uint64_t id) -> const EngineMidiClip* {
        for (const auto& c : project.clips)
            if (c.id == id) return &c;
        return nullptr;
    };

    for (const auto& clip : project.clips) {
        if (out.size() > kMaxEvents) break;
        const EngineMidiTrack* track = nullptr;
        for (const auto& t : project.tracks)
            if (t.id == clip.track) {
                track = &t;
                break;
            }
        if (!track) continue;
        if (track->slotKind != (external ? InstrumentSlotKind::ext : InstrumentSlotKind::builtin)) continue;

        bool drums = false;
        uint32_t port = 0;
        int slot = 1;
        if (!external) {
            const bool ambient = track->slotId == "ambient";
            if (ambient ? skipAmbientTracks : skipOtherTracks) continue;
            drums = track->slotId == "drums";
            if (slotMap) {
                auto it = slotMap->find(track->id);
                const int s = it == slotMap->end() ? -1 : it->second - 5;
                slot = (s >= 0 && s <= 10) ? s : 1;
            }
            if (drums) slot = 0;
        } else {
            if (track->slotId.empty()) continue;
            auto it = std::find(ports.begin(), ports.end(), track->slotId);
            if (it == ports.end()) {
                if (ports.size() >= kMaxPorts) continue;
                ports.push_back(track->slotId);
                it = ports.end() - 1;
            }
            port = static_cast<uint32_t>(it - ports.begin()) + 1;
        }
        if (track->mute || (anySolo && !track->solo) || clip.mute) continue;

        const EngineMidiClip* aliased = clip.alias != 0 ? findClip(clip.alias) : nullptr;
        const EngineMidiClip& content = aliased ? *aliased : clip;
        const MidiFxChain chain = MidiFxChain::fromTexts(track->fx);
        const uint8_t trackChannel = static_cast<uint8_t>(track->channel & 0x0F);

        auto sampleAt = [&](int64_t t) -> int64_t {
            if (clip.timeBase == 1) return roundToInt64(double(clip.start + t) / 1920.0 * rate);
            return map.sampleAtTick(clip.start + t);
        };
        auto add = [&](const ScheduledMidiEvent& e, int slotIndex) {
            if (out.size() > kMaxEvents) return;
            out.push_back(e);
            if (!external && slotIndexOut) slotIndexOut->push_back(static_cast<uint8_t>(slotIndex));
        };

        const int64_t length = std::max<int64_t>(clip.length, 0);
        const int64_t loop = std::max<int64_t>(clip.loopLength, 0);
        const int64_t passes = loop > 0 ? std::min<int64_t>((length + loop - 1) / loop, 4096) : 1;
        std::vector<int64_t> payloadIndex(content.sysex.size(), -1);

        for (int64_t pass = 0; pass < passes && out.size() <= kMaxEvents; ++pass) {
            const int64_t passStart = pass * loop;
            const int64_t passEnd = loop > 0 ? std::min(passStart + loop, length) : length;
            auto inPass = [&](int64_t tick) {
                const int64_t o = tick - clip.offset;
                if (o < 0 || (loop > 0 && o >= loop)) return false;
                return passStart + o < passEnd;
            };

            if (external && (track->bankMsb >= 0 || track->bankLsb >= 0 || track->program >= 0)) {
                const int64_t at = sampleAt(passStart);
                if (track->bankMsb >= 0)
                    add({at, et::controlChange, trackChannel, 0, uint16_t(track->bankMsb & 0x7F), port, 0}, slot);
                if (track->bankLsb >= 0)
                    add({at, et::controlChange, trackChannel, 32, uint16_t(track->bankLsb & 0x7F), port, 0}, slot);
                if (track->program >= 0)
                    add({at, et::programChange, trackChannel, uint8_t(track->program & 0x7F), 0, port, 0}, slot);
            }

            if (external && payloadsOut) {
                for (std::size_t i = 0; i < content.sysex.size(); ++i) {
                    const auto& sx = content.sysex[i];
                    if (!inPass(sx.tick) || !isValidSysexMessage(sx.bytes, 4096)) continue;
                    if (payloadIndex[i] < 0) {
                        if (payloadsOut->size() >= kMaxPayloads) continue;
                        payloadIndex[i] = static_cast<int64_t>(payloadsOut->size());
                        payloadsOut->push_back(sx.bytes);
                    }
                    add({sampleAt(passStart + sx.tick - clip.offset), et::sysex, 0, uint8_t(port),
                         0, uint32_t(payloadIndex[i]), 0},
                        slot);
                }
            }

            clip.expandPass(content, pass, passStart, length, loop, chain, noteEvents);
            for (const auto& ev : noteEvents) {
                const auto& n = ev.note;
                const uint8_t channel = drums ? 9 : external ? trackChannel : uint8_t(n.channel & 0x0F);
                const int slotIndex = (drums || channel == 9) ? 0 : slot;
                const uint8_t pad = drums && n.pad <= 16 ? n.pad : 0;
                const int64_t on = sampleAt(ev.start);
                const int64_t off = std::max(sampleAt(ev.start + ev.length), on + 1);
                const uint16_t velocity = n.velocity == 0 ? 1 : n.velocity;
                add({on, et::noteOn, channel, uint8_t(n.pitch & 0x7F), velocity, port, pad}, slotIndex);
                add({off, et::noteOff, channel, uint8_t(n.pitch & 0x7F), n.releaseVelocity, port, pad}, slotIndex);
            }

            for (const auto& lane : content.ccLanes) {
                for (const auto& e : lane.events) {
                    if (!inPass(e.tick)) continue;
                    int number = e.number;
                    if (!chain.ccAllowed(number, e.kind == 2)) continue;
                    const uint8_t channel = external ? trackChannel : uint8_t(e.channel & 0x0F);
                    const int64_t at = sampleAt(passStart + e.tick - clip.offset);
                    ScheduledMidiEvent s{at, 0, channel, uint8_t(number), e.value, port, 0};
                    switch (e.kind) {
                        case 1: s.type = et::controlChange; break;
                        case 2: s.type = et::pitchBend; s.data1 = 0; s.value = std::min<uint16_t>(e.value, 16383); break;
                        case 3: s.type = et::channelPressure; s.data1 = 0; s.value = std::min<uint16_t>(e.value, 127); break;
                        case 4: s.type = et::polyPressure; s.value = std::min<uint16_t>(e.value, 127); break;
                        case 5: s.type = et::programChange; s.value = 0; break;
                        default: continue;
                    }
                    add(s, slot);
                }
            }
        }
    }
    return out;
}

// ---- SlotEventQueue -----------------------------------------------------------------------------

SlotEventQueue::~SlotEventQueue() {
    freeRetired();
    delete pending_.exchange(nullptr);
    delete current_;
}

void SlotEventQueue::freeRetired() {
    for (auto& slot : retired_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

void SlotEventQueue::install(std::unique_ptr<ScheduledEventList> list) {
    freeRetired();
    if (!list) list = std::make_unique<ScheduledEventList>();
    // A list still pending was never taken by the audio thread, so it can go now.
    delete pending_.exchange(list.release(), std::memory_order_acq_rel);
}

int SlotEventQueue::heldNoteCount() const {
    int n = 0;
    for (uint64_t w : heldBits_) n += std::popcount(w);
    return n;
}

void SlotEventQueue::write(Output& out, const ScheduledMidiEvent& event, int64_t offset) {
    const bool noteOff = event.type == scheduled_event_type::noteOff;
    const bool noteOn = event.type == scheduled_event_type::noteOn;
    const int ch = event.channel & 15;
    const int note = event.data1 & 127;
    const uint64_t bit = uint64_t(1) << (note % 64);
    uint64_t& word = heldBits_[ch * 2 + note / 64];
    if (noteOff && !(word & bit)) return;
    if (out.count >= out.capacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        if (noteOff) notesOffPending_ = true;
        return;
    }
    ScheduledMidiEvent& e = out.events[out.count++];
    e = event;
    e.time = offset;
    if (noteOn) {
        if (heldCount_[ch][note] < 255) ++heldCount_[ch][note];
        word |= bit;
    } else if (noteOff) {
        if (heldCount_[ch][note] > 0) --heldCount_[ch][note];
        if (heldCount_[ch][note] == 0) word &= ~bit;
    }
}

void SlotEventQueue::releaseHeld(Output& out, int64_t offset) {
    notesOffPending_ = false;
    for (int w = 0; w < 32; ++w) {
        while (heldBits_[w] != 0) {
            const int b = std::countr_zero(heldBits_[w]);
            const int ch = w / 2;
            const int note = (w % 2) * 64 + b;
            uint8_t& held = heldCount_[ch][note];
            if (held == 0) held = 1;  // a set bit always sends at least one note off
            while (held > 0) {
                if (out.count >= out.capacity) {
                    notesOffPending_ = true;
                    return;
                }
                out.events[out.count++] =
                    ScheduledMidiEvent{offset, scheduled_event_type::noteOff, uint8_t(ch), uint8_t(note), 0, 0, 0};
                --held;
            }
            heldBits_[w] &= ~(uint64_t(1) << b);
        }
    }
}

void SlotEventQueue::continuePanic(Output& out) {
    static constexpr uint8_t kControllers[3] = {64, 123, 120};
    while (panicProgress_ < kPanicEvents) {
        if (out.count >= out.capacity) return;
        const int ch = panicProgress_ / 3;
        out.events[out.count++] = ScheduledMidiEvent{0, scheduled_event_type::controlChange, uint8_t(ch),
                                                     kControllers[panicProgress_ % 3], 0, 0, 0};
        ++panicProgress_;
    }
    releaseHeld(out, 0);
    if (!notesOffPending_) panicActive_ = false;
}

int SlotEventQueue::panic(ScheduledMidiEvent* events, int capacity) {
    Output out{events, std::max(capacity, 0), 0};
    panicActive_ = true;
    panicProgress_ = 0;
    continuePanic(out);
    return out.count;
}

int SlotEventQueue::releaseAll(ScheduledMidiEvent* events, int capacity) {
    Output out{events, std::max(capacity, 0), 0};
    releaseHeld(out, 0);
    playing_ = false;
    return out.count;
}

int SlotEventQueue::pull(int64_t blockStart, int frames, bool loopOn, int64_t loopStart, int64_t loopEnd,
                         ScheduledMidiEvent* events, int capacity) {
    if (ScheduledEventList* fresh = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
        ScheduledEventList* old = current_;
        current_ = fresh;
        if (old) {
            bool parked = false;
            for (auto& slot : retired_) {
                ScheduledEventList* expected = nullptr;
                if (slot.compare_exchange_strong(expected, old, std::memory_order_acq_rel)) {
                    parked = true;
                    break;
                }
            }
            // Freeing here would break the audio thread's no-free rule; the list is leaked and counted.
            if (!parked) retireLeaks_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (frames <= 0) return 0;
    Output out{events, std::max(capacity, 0), 0};

    if (resetRequest_.exchange(false, std::memory_order_acq_rel)) {
        panicActive_ = true;
        panicProgress_ = 0;
    }
    if (panicActive_)
        continuePanic(out);
    else if (notesOffPending_)
        releaseHeld(out, 0);

    if (playing_ && blockStart != lastEnd_) releaseHeld(out, 0);
    playing_ = true;

    int64_t pos = blockStart;
    int64_t covered = 0;
    const bool looping = loopOn && loopStart < loopEnd;
    for (int64_t segments = 0; covered < frames && segments < int64_t(frames) + 2; ++segments) {
        int64_t segEnd = pos + (frames - covered);
        const bool wrap = looping && loopEnd > pos && loopEnd < segEnd;
        if (wrap) segEnd = loopEnd;
        if (current_) {
            const auto& list = current_->events;
            auto it = std::lower_bound(list.begin(), list.end(), pos,
                                       [](const ScheduledMidiEvent& e, int64_t t) { return e.time < t; });
            for (; it != list.end() && it->time < segEnd; ++it) write(out, *it, it->time - pos + covered);
        }
        covered += segEnd - pos;
        if (wrap) {
            releaseHeld(out, std::min<int64_t>(covered, frames - 1));
            pos = loopStart;
        } else {
            pos = segEnd;
        }
    }
    lastEnd_ = pos;
    return out.count;
}
