// Random and mutated input for the document reader and the WAV reader, built with the address and
// undefined-behaviour sanitizers: nothing may crash, and whatever decodes must encode stably.
#include "midi/groove_audio.h"
#include "midi/midi_model.h"

#include <gtest/gtest.h>

#include <random>

using namespace qm::midi;

namespace {

const char* kSeed =
    R"({"tempoMap":[[0,96.5,1],[3840,140.0,0]],"meterMap":[[1,3,4],[5,7,8]],"markers":[[0,"Intro",5]],)"
    R"("midiTracks":[{"id":1,"name":"D","slot":"vst3","slotId":"s","ch":9,"mute":false,"solo":true,"arm":false,"prog":5,)"
    R"("fx":["arp:down:8","chord:maj"],"vol":0.5}],"midiClips":[{"id":2,"track":1,"start":960,"len":3840,"base":0,)"
    R"("notes":[[1,0,240,36,100,64,9,6,37,2],[2,10,5,40,90,0,0,0,0]],"ccLanes":[{"cc":128,"ev":[[0,2,0,0,8192]]}],)"
    R"("sysex":[[0,"F07E7F0901F7"]]}],"nextId":9,"ux":{"t":{"1":{"c":5,"f":{"a":1,"s":0.5,"m":true,"h":"x"}}},)"
    R"("c":{"2":{"n":"Beat"}},"l":[0,3840,1],"g":[{"n":"G","t":[0,10],"v":[1,-1],"s":240}],"p":[{"n":36,"f":"k","g":1,"t":1,"c":1}],)"
    R"("a":[{"s":"s","i":4,"p":[[0,0.25]]}],"lc":[[1,960]],"tl":{"7":{"x":1,"c":2,"s":[[1,0.5,1.5]]}},"ct":[[0,1920,2,"min",1,"x"]],)"
    R"("xr":{"e":1,"g":-6.0},"gt":{"s":1,"g":"16t"},"sq":{"l":[{"i":1,"n":"P","s":32,"t":240,"w":30,"h":[[0,0,100],[1,4,90,5,2]]}],"x":2}}})";

const char* kTokens[] = {"0", "-1", "1e300", "-9223372036854775808", "18446744073709551615", "2.5", "\"x\"", "null", "true",
                         "[]", "{}", "[1,2,3,4,5,6,7,8,9,10,11]", "\"F0F7\"", "1e-300", "[[1,2]]"};

}  // namespace

TEST(MidiFuzz, DocumentReaderSurvivesMutations) {
    std::mt19937 rng(12345);
    const std::string seed = kSeed;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t pos = rng() % text.size();
            switch (rng() % 4) {
            case 0: text[pos] = static_cast<char>(rng() % 128); break;
            case 1: text.erase(pos, 1 + rng() % 8); break;
            default: {
                // Replace a number or a short run with a token of another kind.
                const std::size_t len = 1 + rng() % 6;
                text.replace(pos, std::min(len, text.size() - pos), kTokens[rng() % std::size(kTokens)]);
            }
            }
            if (text.empty()) text = "{}";
        }
        const auto result = MidiProject::decode(text);
        if (!result.ok()) continue;
        const std::string once = result.project->encode();
        const auto again = MidiProject::decode(once);
        ASSERT_TRUE(again.ok()) << text;
        EXPECT_EQ(again.project->encode(), once) << text;
        (void)engineToDocumentJson(documentToEngineJson(once));
    }
}

TEST(MidiFuzz, WavReaderSurvivesRandomBytes) {
    std::mt19937 rng(777);
    std::vector<std::uint8_t> base = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                      1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 64, 0, 0, 0};
    for (int i = 0; i < 64; ++i) base.push_back(static_cast<std::uint8_t>(rng()));
    for (int round = 0; round < 20000; ++round) {
        auto bytes = base;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t pos = 12 + rng() % (bytes.size() - 12);
            if (rng() % 5 == 0) bytes.resize(pos);
            else bytes[pos] = static_cast<std::uint8_t>(rng());
            if (bytes.size() <= 12) break;
        }
        const auto read = readWavMono(bytes);
        if (read && read->first > 0) (void)detectOnsets(read->second, read->first);
    }
}
