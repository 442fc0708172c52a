#include "midi/midi_fx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

struct In {
    int64_t start, length;
    int pitch, velocity;
    int flags = 0;
};

std::vector<ClipNoteEvent> events(const std::vector<In>& in) {
    std::vector<ClipNoteEvent> out;
    uint64_t id = 1;
    for (const auto& e : in) {
        ClipNoteEvent ev;
        ev.start = e.start;
        ev.length = e.length;
        ev.note.id = id++;
        ev.note.start = e.start;
        ev.note.length = e.length;
        ev.note.pitch = uint8_t(e.pitch);
        ev.note.velocity = uint8_t(e.velocity);
        ev.note.flags = uint8_t(e.flags);
        out.push_back(ev);
    }
    return out;
}

// "start/length/pitch/velocity" per event, space separated.
std::string show(const std::vector<ClipNoteEvent>& evs) {
    std::string s;
    for (const auto& e : evs) {
        if (!s.empty()) s += ' ';
        s += std::to_string(e.start) + '/' + std::to_string(e.length) + '/' + std::to_string(e.note.pitch) + '/' +
             std::to_string(e.note.velocity);
    }
    return s;
}

TEST(MidiFx, LegacyTextsBecomeJson) {
    const std::pair<const char*, const char*> cases[] = {
        {"transpose:12", R"({"semi":12,"t":"transpose"})"},
        {"transpose", R"({"semi":0,"t":"transpose"})"},
        {"transpose:abc", R"({"semi":0,"t":"transpose"})"},
        {"transpose: -7x", R"({"semi":-7,"t":"transpose"})"},
        {"transpose:99999999999", R"({"semi":2147483647,"t":"transpose"})"},
        {"velocity", R"({"scale":100,"t":"velocity"})"},
        {"scale:2:minor", R"({"mode":1,"root":2,"t":"scale"})"},
        {"scale::pentatonic", R"({"mode":4,"root":0,"t":"scale"})"},
        {"chord:oct", R"({"i1":12,"t":"harmonize"})"},
        {"chord:power", R"({"i1":7,"i2":12,"t":"harmonize"})"},
        {"chord:min7", R"({"kind":4,"t":"chord"})"},
        {"chord:sus4", R"({"kind":6,"t":"chord"})"},
        {"chord:sus2", ""},
        {"chord", ""},
        {"repeat:20", R"({"decay":100,"gate":100,"parts":8,"t":"repeat"})"},
        {"repeat", R"({"decay":100,"gate":100,"parts":2,"t":"repeat"})"},
        {"arp:updown:3", R"({"gate":100,"pattern":2,"rate":320,"t":"arp"})"},
        {"arp:x:1", R"({"gate":100,"pattern":0,"rate":960,"t":"arp"})"},
        {"arp:down:64", R"({"gate":100,"pattern":1,"rate":60,"t":"arp"})"},
        {"ccfilter:7", R"({"block":7,"t":"ccfilter"})"},
        {"ccfilter", R"({"block":-1,"t":"ccfilter"})"},
        {"bogus:1", ""},
    };
    for (const auto& [legacy, expected] : cases) EXPECT_EQ(legacyFxToJson(legacy), expected) << legacy;
}

TEST(MidiFx, ChainParsingKeepsUsableEntries) {
    const auto chain = MidiFxChain::fromTexts({"", "transpose:12", "chord:sus2", R"({"t":""})",
                                               R"({"t":"velocity","on":0,"scale":50})", R"({"t":"velocity","on":"yes"})",
                                               R"({"t":"arp","on":true,"rate":120,"name":"x"})", "[1]", "{bad"});
    ASSERT_EQ(chain.effects.size(), 4u);
    EXPECT_EQ(chain.effects[0].kind, "transpose");
    EXPECT_EQ(chain.effects[0].param("semi", 0), 12.0);
    EXPECT_FALSE(chain.effects[1].enabled);
    EXPECT_EQ(chain.effects[1].param("scale", 100), 50.0);
    EXPECT_FALSE(chain.effects[2].enabled);
    EXPECT_TRUE(chain.effects[3].enabled);
    EXPECT_EQ(chain.effects[3].params.size(), 1u);

    // The legacy form and its JSON form act the same.
    auto a = events({{0, 10, 60, 100}});
    auto b = a;
    MidiFxChain::fromTexts({"transpose:12"}).apply(a, 1000, 0);
    MidiFxChain::fromTexts({R"({"t":"transpose","semi":12})"}).apply(b, 1000, 0);
    EXPECT_EQ(show(a), "0/10/72/100");
    EXPECT_EQ(show(b), show(a));
}

TEST(MidiFx, EffectsProduceTheirNotes) {
    const In chordCEG[] = {{0, 960, 60, 100}, {0, 960, 64, 100}, {0, 960, 67, 100}};
    struct Case {
        const char* fx;
        std::vector<In> in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"t":"transpose","semi":12})", {{0, 10, 60, 100}, {5, 10, 120, 100}}, "0/10/72/100"},
        {R"({"t":"transpose","semi":-0.5})", {{0, 10, 60, 100}}, "0/10/59/100"},
        {R"({"t":"velocity","scale":50,"offset":10})", {{0, 10, 60, 100}}, "0/10/60/60"},
        {R"({"t":"velocity","scale":50,"min":70})", {{0, 10, 60, 100}}, "0/10/60/70"},
        {R"({"t":"velocity","scale":200,"max":100})", {{0, 10, 60, 80}}, "0/10/60/100"},
        {R"({"t":"velocity","min":90,"max":20})", {{0, 10, 60, 50}}, "0/10/60/90"},
        {R"({"t":"scale"})", {{0, 10, 61, 1}, {0, 10, 66, 1}, {0, 10, 127, 1}}, "0/10/60/1 0/10/65/1 0/10/127/1"},
        {R"({"t":"scale","root":-10,"mode":4})", {{0, 10, 63, 1}}, "0/10/62/1"},
        {R"({"t":"harmonize","i1":12})", {{0, 10, 60, 1}, {0, 10, 72, 1}}, "0/10/60/1 0/10/72/1 0/10/84/1"},
        {R"({"t":"chord","kind":0,"inversion":1})", {{0, 10, 60, 1}}, "0/10/52/1 0/10/60/1 0/10/67/1"},
        {R"({"t":"chord","kind":2,"inversion":2,"snap":1,"mode":5})", {{0, 10, 60, 1}},
         "0/10/51/1 0/10/55/1 0/10/60/1 0/10/70/1"},
        {R"({"t":"harmonize","i1":10})", {{0, 10, 120, 1}}, "0/10/120/1"},
        {R"({"t":"repeat","parts":4,"decay":50})", {{0, 960, 60, 100}},
         "0/120/60/100 240/120/60/50 480/120/60/25 720/120/60/13"},
        {R"({"t":"repeat","rate":480})", {{0, 1000, 60, 100}}, "0/240/60/100 480/240/60/100 960/40/60/100"},
        {R"({"t":"repeat","rate":10,"gate":1})", {{0, 40, 60, 100}}, "0/1/60/100 30/1/60/100"},
        {R"({"t":"arp","rate":240})", {chordCEG[2], chordCEG[0], chordCEG[1]},
         "0/192/60/100 240/192/64/100 480/192/67/100 720/192/60/100"},
        {R"({"t":"arp","rate":240,"pattern":1})", {chordCEG[0], chordCEG[1], chordCEG[2]},
         "0/192/67/100 240/192/64/100 480/192/60/100 720/192/67/100"},
        {R"({"t":"arp","rate":240,"pattern":2,"gate":100})", {chordCEG[0], chordCEG[1], chordCEG[2]},
         "0/240/60/100 240/240/64/100 480/240/67/100 720/240/64/100"},
        {R"({"t":"arp","rate":120,"octaves":2,"gate":100})", {{0, 480, 60, 1}, {30, 450, 64, 1}},
         "0/120/60/1 120/120/64/1 240/120/72/1 360/120/76/1"},
        {R"({"t":"arp","rate":300})", {{0, 400, 60, 1}, {1000, 100, 62, 1}}, "0/240/60/1 300/100/60/1 1000/100/62/1"},
        {R"({"t":"keysw","base":24})", {{0, 100, 60, 90}, {480, 100, 62, 90}, {960, 100, 64, 90, 0x20}},
         "0/30/24/100 0/100/60/90 480/100/62/90 900/30/26/100 960/100/64/90"},
        {R"({"t":"keysw","base":111})", {{0, 100, 60, 90}}, "0/100/60/90"},
        {R"({"t":"ccfilter","block":60})", {{0, 100, 60, 90}}, "0/100/60/90"},
        {R"({"t":"transpose","semi":12,"on":false})", {{0, 10, 60, 100}}, "0/10/60/100"},
    };
    for (const auto& c : cases) {
        auto evs = events(c.in);
        MidiFxChain::fromTexts({c.fx}).apply(evs, 100000, 0);
        EXPECT_EQ(show(evs), c.out) << c.fx;
    }
}

TEST(MidiFx, RandomArpIsRepeatableForOneSeed) {
    auto a = events({{0, 3840, 60, 1}, {0, 3840, 64, 1}, {0, 3840, 67, 1}});
    auto b = a;
    auto c = a;
    const auto chain = MidiFxChain::fromTexts({R"({"t":"arp","pattern":3,"rate":120})"});
    chain.apply(a, 100000, 7);
    chain.apply(b, 100000, 7);
    chain.apply(c, 100000, 8);
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(show(a), show(b));
    EXPECT_NE(show(a), show(c));
}

TEST(MidiFx, ScaleSnapPrefersLowerNeighbour) {
    const std::tuple<int, int, int, int> cases[] = {
        {61, 0, 0, 60}, {63, 0, 1, 63}, {64, 0, 1, 63}, {0, 2, 0, 1}, {127, 0, 0, 127}, {126, 0, 99, 126},
        {66, 14, 4, 66}, {61, 0, -5, 60},
    };
    for (const auto& [pitch, root, mode, expected] : cases)
        EXPECT_EQ(snapToScale(pitch, root, mode), expected) << pitch << " " << root << " " << mode;
}

TEST(MidiFx, ControllerFilterRenumbersThenBlocks) {
    const auto chain = MidiFxChain::fromTexts(
        {R"({"t":"ccfilter","from":1,"to":74})", R"({"t":"ccfilter","block":74})", R"({"t":"ccfilter","blockBend":1})"});
    int n = 1;
    EXPECT_FALSE(chain.ccAllowed(n, false));
    const auto renumber = MidiFxChain::fromTexts({R"({"t":"ccfilter","from":1,"to":202})"});
    n = 1;
    EXPECT_TRUE(renumber.ccAllowed(n, false));
    EXPECT_EQ(n, 202 & 127);
    n = 0;
    EXPECT_FALSE(chain.ccAllowed(n, true));
    EXPECT_TRUE(renumber.ccAllowed(n, true));
    n = 7;
    EXPECT_TRUE(chain.ccAllowed(n, false));
    EXPECT_EQ(n, 7);
}

EngineMidiClip clipWith(std::vector<EngineMidiNote> notes) {
    EngineMidiClip clip;
    clip.id = 77;
    clip.notes = std::move(notes);
    return clip;
}

TEST(MidiFx, ClipPassExpansion) {
    const MidiFxChain none;
    std::vector<ClipNoteEvent> out;
    // Ratchet 4 (userTag bits 4-6 = 3) on a 480-tick note and on a 1-tick note.
    auto clip = clipWith({{1, 0, 480, 60, 100, 0, 0, 4, 0x30, 0}, {2, 1000, 1, 62, 100, 0, 0, 4, 0x30, 0}});
    clip.expandPass(clip, 0, 0, 100000, 0, none, out);
    EXPECT_EQ(show(out), "0/60/60/100 120/60/60/100 240/60/60/100 360/60/60/100 "
                         "1000/1/62/100 1000/1/62/100 1000/1/62/100 1000/1/62/100");

    // Muted notes, offset, loop length, pass start, window end and clip velocity.
    clip = clipWith({{1, 100, 10, 60, 100, 0, 0, 1, 0, 0},
                     {2, 150, 10, 61, 100, 0, 0, 0, 0, 0},
                     {3, 300, 500, 62, 100, 0, 0, 0, 0, 0},
                     {4, 800, 10, 63, 100, 0, 0, 0, 0, 0},
                     {5, 250, 0, 64, 0, 0, 0, 0, 0, 0}});
    clip.offset = 200;
    clip.velocityScale = 50;
    clip.velocityOffset = 10;
    clip.expandPass(clip, 1, 480, 700, 480, none, out);
    EXPECT_EQ(show(out), "580/120/62/60 530/1/64/10");
}

TEST(MidiFx, ChanceDecidesPerNoteAndPass) {
    std::vector<EngineMidiNote> notes;
    for (uint64_t id = 1; id <= 40; ++id) notes.push_back({id, int64_t(id) * 10, 5, 60, 100, 0, 0, 2, 5, 0});
    const MidiFxChain none;
    std::vector<ClipNoteEvent> pass0, again, pass1;
    auto clip = clipWith(notes);
    clip.expandPass(clip, 0, 0, 100000, 0, none, pass0);
    clip.expandPass(clip, 0, 0, 100000, 0, none, again);
    clip.expandPass(clip, 1, 0, 100000, 0, none, pass1);
    EXPECT_EQ(show(pass0), show(again));
    EXPECT_NE(show(pass0), show(pass1));
    EXPECT_GT(pass0.size(), 5u);
    EXPECT_LT(pass0.size(), 35u);

    for (auto [tag, flags, expected] : {std::tuple{0, 2, 0u}, {10, 2, 40u}, {15, 2, 40u}, {0, 0, 40u}}) {
        for (auto& n : notes) {
            n.userTag = uint8_t(tag);
            n.flags = uint8_t(flags);
        }
        clip = clipWith(notes);
        clip.expandPass(clip, 3, 0, 100000, 0, none, pass0);
        EXPECT_EQ(pass0.size(), expected) << tag << " " << flags;
    }
}

}  // namespace
