// The MIDI session's live gesture: one setLive that replaces one clip of a project of 1,000 clips
// of 200 notes each, against a deep copy of that project (every clip rebuilt from its fields),
// which is what an edit would cost if the document shared nothing between versions.

#include "midi/midi_session.h"
#include "platform/tests/manual_scheduler.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace qm::midi;

MidiProjectPtr bigProject() {
    std::mt19937 rng(11);
    std::vector<MidiClipPtr> clips;
    for (int c = 0; c < 1000; ++c) {
        MidiClip::Fields f;
        f.id = c + 2;
        f.trackId = 1;
        f.startTick = c * 3840;
        f.lenTick = 3840;
        for (int i = 0; i < 200; ++i) {
            MidiNote n;
            n.id = 2000 + c * 200 + i;
            n.startTick = i * 19;
            n.lenTick = 10 + rng() % 400;
            n.pitch = static_cast<int>(rng() % 128);
            f.notes.push_back(n);
        }
        clips.push_back(MidiClip::build(std::move(f)));
    }
    return MidiProject::empty()->copyWith([&](MidiProject& p) {
        p.tracks = {std::make_shared<const MidiTrack>(1, "T")};
        p.clips = std::move(clips);
        p.nextId = 300000;
    });
}

MidiProjectPtr deepCopy(const MidiProject& project) {
    return project.copyWith([](MidiProject& p) {
        for (auto& clip : p.clips) clip = MidiClip::build(clip->fields());
    });
}

template <typename F>
double seconds(F&& f, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

}  // namespace

int main() {
    qm::platform::test::ManualScheduler clock;
    MidiSession session(std::make_unique<MidiEngineBridge>(clock, nullptr), nullptr);
    session.replaceFromEngine(bigProject());
    session.beginLive();
    const MidiClipPtr moved = session.project()->clips[500];

    std::size_t sink = 0;
    const double live = seconds(
        [&](int i) {
            const auto clip = moved->copyWith([&](MidiClip::Fields& f) { f.startTick = 1920000 + i; });
            session.setLive(session.project()->copyWith([&](MidiProject& p) { p.clips[500] = clip; }));
            sink += static_cast<std::size_t>(session.project()->clips[500]->startTick());
        },
        200);
    session.cancelLive();
    const double copy = seconds([&](int) { sink += deepCopy(*session.project())->clips.size(); }, 5);
    std::printf("setLive of one clip: %.3f ms, deep copy: %.3f ms (sink %zu)\n", live * 1e3, copy * 1e3, sink);
    std::printf("ratio midi_session_live_vs_deep_copy: %.1f (target >= 50)\n", copy / live);
    return 0;
}
