#pragma once
// Per-track MIDI effects: expansion of a clip pass into timed note events (chance, ratchets,
// clip velocity), the effect chain over those events, and the controller filter. Plain
// computation for control threads; allocates freely, never used on the audio thread.

#include "midi/engine_midi_project.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ClipNoteEvent {
    int64_t start = 0;   // ticks from the clip's start (plus the pass start)
    int64_t length = 0;
    EngineMidiNote note; // copy of the source note; effects change pitch, velocity, flags, userTag
};

struct MidiFx {
    std::string kind;
    std::map<std::string, double> params;
    bool enabled = true;

    double param(const std::string& name, double defaultValue) const {
        auto it = params.find(name);
        return it == params.end() ? defaultValue : it->second;
    }
};

class MidiFxChain {
public:
    std::vector<MidiFx> effects;

    // Never fails: unusable texts are left out.
    static MidiFxChain fromTexts(const std::vector<std::string>& texts);

    bool empty() const { return effects.empty(); }
    void apply(std::vector<ClipNoteEvent>& events, int64_t windowEnd, uint64_t seed) const;
    // Controller filter: may renumber `number`; false when the event is blocked.
    bool ccAllowed(int& number, bool isPitchBend) const;
};

// The compact JSON form of an old "kind:arg:arg" effect text, or "" when it has none.
std::string legacyFxToJson(const std::string& text);
int snapToScale(int pitch, int root, int mode);
// Stable sort by start, then pitch.
void sortNoteEvents(std::vector<ClipNoteEvent>& events);
// The 64-bit finaliser used for per-note chance and the random arpeggio.
uint64_t mixBits64(uint64_t x);
