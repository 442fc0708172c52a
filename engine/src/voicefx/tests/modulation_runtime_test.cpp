#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/json_value.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/modulation_names.h"
#include "voicefx/engine/modulator_set.h"
#include "voicefx/engine/voice_fx_engine.h"

#include "base/qmlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace qm::voicefx::engine;

namespace {

std::unique_ptr<ModulationState> readMatrix(const std::string& text) {
    auto s = std::make_unique<ModulationState>();
    EXPECT_TRUE(ModulationMatrix::fromJson(text, *s)) << text;
    return s;
}

// A checked program over the document, run at 48 kHz.
std::unique_ptr<ModulationMatrix> program(const std::string& text) {
    auto m = std::make_unique<ModulationMatrix>();
    ModulationState::assign(m->state, *readMatrix(text));
    m->controlStepSec = 32.0f / 48000.0f;
    for (std::size_t i = 0; i < 8; ++i) m->macroValues[i] = m->state.macros[i].value;
    m->resetRuntime(m->state.seed);
    EXPECT_EQ(m->compile().code, 0) << text;
    return m;
}

std::unique_ptr<VoiceFxEngine> engineAt48k() {
    auto e = std::make_unique<VoiceFxEngine>();
    e->prepare(48000.0, 512, 8.0f, 1);
    return e;
}

}  // namespace

TEST(ModulationNames, SourcesDestinationsAndPrefixes) {
    const struct {
        const char* name;
        int n, index;
    } sources[] = {{"loudness", 17, 0}, {"flux", 17, 16}, {"lfo1", 17, 17}, {"lfo8", 17, 24},   {"env3", 17, 27},
                   {"macro.mix", 17, 38}, {"seq4", 17, 44}, {"lane1", 17, 45}, {"pitch", 1, -1}, {"lfo9", 17, -1},
                   {"lfo0", 17, -1},    {"lfo10", 17, -1}, {"LFO1", 17, -1}, {"macro.", 17, -1}, {"mix", 17, -1},
                   {"macro.Mix", 17, -1}, {"seq5", 17, -1}, {"lane0", 17, -1}, {"lfo1", 3, 3}};
    for (const auto& c : sources) EXPECT_EQ(ModulationSource::parse(c.name, c.n), c.index) << c.name << " n " << c.n;

    const struct {
        const char* name;
        int index;
    } destinations[] = {{"grainDensity", 6}, {"wetLevel", 14}, {"lfo2.rate", 1002}, {"lfo8.level", 1015},
                        {"lfo9.rate", -1},   {"grain.spread", -1}, {"density", -1}, {"lfo1.depth", -1}};
    for (const auto& c : destinations) EXPECT_EQ(ModulationDestination::parse(c.name), c.index) << c.name;
    EXPECT_EQ(EngineParams::nameMap().size(), static_cast<std::size_t>(EngineParams::kCount));

    const struct {
        const char* type;
        const char* prefix;
    } prefixes[] = {{"choir", "harm"},     {"harmonizer", "harm"}, {"harmonicChoir", "harm"}, {"hold", "freeze"},
                    {"spectralHold", "spectral"}, {"tape", "sat"}, {"psola", "ps"}, {"synth", "vs"},
                    {"Choir", nullptr},    {"", nullptr}};
    for (const auto& c : prefixes) {
        const auto prefix = presetEnginePrefix(c.type);
        if (c.prefix) {
            ASSERT_TRUE(prefix) << c.type;
            EXPECT_EQ(*prefix, c.prefix);
        } else {
            EXPECT_FALSE(prefix) << c.type;
        }
    }
}

TEST(ModulationRoutes, PolarityInvertGateAndDestinationClamp) {
    // Sources: feature 0 unipolar, feature 1 bipolar; LFO 1 (source 2) bipolar.
    const struct {
        const char* route;
        float source;
        float expected;
    } cases[] = {
        {R"({"src":0,"dst":0,"macroFlag":1})", 0.25f, -0.5f},
        {R"({"src":0,"dst":0,"invert":true})", 0.2f, 0.8f},
        {R"({"src":1,"dst":0,"invert":true})", 0.2f, -0.2f},
        {R"({"src":0,"dst":0,"gate":"voiced"})", 1.0f, 0.0f},
        {R"({"src":0,"dst":0,"curve":"exp"})", 1.0f, 1.0f},
        {R"({"src":0,"dst":0,"curve":"exp"})", 0.5f, 0.182426f},
        {R"({"src":0,"dst":0,"curve":"log"})", 0.5f, 0.784908f},
        {R"({"src":0,"dst":0,"curve":"stepped","steps":1})", 0.4f, 0.0f},
        {R"({"src":0,"dst":0,"curve":"stepped","steps":1})", 0.6f, 1.0f},
        {R"({"src":1,"dst":0,"curve":"s"})", -0.5f, -0.5f},
        {R"({"src":0,"dst":0,"curve":"expr","expr":"1-x"})", 0.25f, 0.75f},
    };
    for (const auto& c : cases) {
        auto m = program(std::string(R"({"nExt":2,"extBipolar":[0,1],"dest":[{}],"routes":[)") + c.route + "]}");
        const bool fromMacro = std::string(c.route).find("macroFlag") != std::string::npos;
        m->state.routes[0].macroSource = fromMacro;
        m->sources[0] = m->sources[1] = c.source;
        EXPECT_NEAR(m->evaluateRoute(0), c.expected, 1e-5) << c.route << " at " << c.source;
        if (fromMacro) {
            m->state.routes[0].invert = true;
            m->routeState[0] = 0.0f;
            EXPECT_NEAR(m->evaluateRoute(0), 0.5f, 1e-6) << "inverted macro route";
        }
    }
    EXPECT_EQ(ModulationMatrix::curve(4, -0.5f, 8, {}), 0.0f) << "curves take x limited to 0..1";

    // min 0, max 1, base 0.5, a route sum of 0.75: 1.25 clamps to 1.
    auto m = program(R"({"nExt":1,"dest":[{"base":0.5,"tauMs":0}],"routes":[{"src":0,"dst":0,"amount":0.75}]})");
    const float feature = 1.0f;
    float out = 0.0f;
    ASSERT_TRUE(m->process({&feature, 1}, &out));
    EXPECT_EQ(out, 1.0f);
}

TEST(ModulationRoutes, FallTimeAndStepProbability) {
    auto m = program(R"({"nExt":1,"dest":[{"tauMs":0}],"routes":[{"src":0,"dst":0,"fallMs":500}]})");
    float feature = 1.0f, out = 0.0f;
    m->process({&feature, 1}, &out);
    EXPECT_EQ(out, 1.0f) << "rise time 0 jumps";
    feature = 0.0f;
    const int ticks = static_cast<int>(std::lround(0.5 * 48000.0 / 32.0));
    for (int t = 0; t < ticks; ++t) m->process({&feature, 1}, &out);
    EXPECT_NEAR(out, std::exp(-1.0f), 0.02f * std::exp(-1.0f));

    auto q = program(R"({"nExt":1,"seq":[{"enabled":true,"steps":4,"rateHz":50,"values":[1,1,1,1],"probs":[0,0,0,0]}]})");
    for (int t = 0; t < 200; ++t) EXPECT_EQ(q->stepSequencer(0), 0.0f);
    auto p = program(R"({"nExt":1,"seq":[{"enabled":true,"steps":4,"rateHz":50,"values":[0.5,0.5,0.5,0.5]}]})");
    for (int t = 0; t < 200; ++t) EXPECT_EQ(p->stepSequencer(0), 0.5f);
}

TEST(Modulators, LfoRateModulationSequencerAdvanceAndCheckCodes) {
    // LFO 1 as a saw: count wraps over one second with and without +1 of rate modulation.
    auto countWraps = [](float rateHz, float rateMod) {
        auto m = program(R"({"nExt":0,"lfo":[{"enabled":true,"shape":"saw","rateHz":)" + std::to_string(rateHz) + "}]}");
        int wraps = 0;
        float previous = m->stepLfo(0, rateMod, 0.0f);
        for (int t = 1; t < 1520; ++t) {  // just over a second
            const float v = m->stepLfo(0, rateMod, 0.0f);
            wraps += v < previous;
            previous = v;
        }
        return wraps;
    };
    EXPECT_EQ(countWraps(2.0f, 0.0f), 2);
    EXPECT_EQ(countWraps(2.0f, 1.0f), 8);
    auto fast = program(R"({"lfo":[{"enabled":true,"shape":"saw","rateHz":150}]})");
    fast->stepLfo(0, 1.0f, 0.0f);
    EXPECT_NEAR(fast->lfoRun[0].phase, 200.0f * fast->controlStepSec, 1e-5) << "rate modulation stops at 200 Hz";

    auto seq = program(R"({"seq":[{"enabled":true,"steps":32,"rateHz":64}]})");
    seq->controlStepSec = 0.25f;  // 16 steps a tick asked for
    seq->stepSequencer(0);
    EXPECT_EQ(seq->sequencerRun[0].step, 8);
    EXPECT_EQ(seq->sequencerRun[0].phase, 0.0f);

    const struct {
        const char* document;
        int code, index;
    } checks[] = {
        {R"({"nExt":2,"dest":[{}],"routes":[{"src":0,"dst":0},{"src":34,"dst":0}]})", 3, 1},
        {R"({"nExt":2,"dest":[{}],"routes":[{"src":0,"dst":1}]})", 4, 0},
        {R"({"nExt":2,"dest":[{}],"routes":[{"src":0,"dst":1,"enabled":false}]})", 0, -1},
        {R"({"nExt":2,"voicedSrc":34})", 5, -1},
        {R"({"nExt":2,"dest":[{}],"routes":[{"src":0,"dst":0,"depthSrc":34}]})", 6, 0},
        {R"({"nExt":2,"lfo":[{},{"syncSrc":40}]})", 7, 1},
        {R"({"nExt":2,"lfo":[{"syncSrc":3},{"syncSrc":2}]})", 9, -1},
        {R"({"nExt":2,"routes":[{"src":2,"dst":258},{"src":3,"dst":256}]})", 9, -1},
        {R"({"nExt":2,"routes":[{"src":2,"dst":258}],"lfo":[{"enabled":true},{"enabled":true}]})", 0, -1},
    };
    for (const auto& c : checks) {
        auto m = std::make_unique<ModulationMatrix>();
        ModulationState::assign(m->state, *readMatrix(c.document));
        const auto status = m->compile();
        EXPECT_EQ(status.code, c.code) << c.document;
        EXPECT_EQ(status.index, c.index) << c.document;
        EXPECT_EQ(m->valid, c.code == 0);
    }
    auto nonFinite = std::make_unique<ModulationMatrix>();
    nonFinite->state.lfos[2].level = NAN;
    EXPECT_EQ(nonFinite->compile().code, 8);
}

TEST(ModulatorSet, ReadsAuthoredModulatorsAndRoutes) {
    auto read = [](const std::string& modulation) {
        auto s = std::make_unique<ModulationState>();
        s->nExt = 17;
        s->lfos[0].rateHz = 3.0f;
        JsonValue preset;
        EXPECT_TRUE(JsonValue::parse(R"({"authored":{"modulation":)" + modulation + "}}", preset)) << modulation;
        ModulatorSet::fromJson(*s, preset);
        return s;
    };
    auto s = read(R"({"lfos":[5,{"shape":"saw"}],"envs":[{"mode":"adsr"},{"mode":"x"},{"mode":3}],
        "sequencers":[{"steps":0},{"steps":99,"values":[)" + std::string("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,0.5") + "]}],"
        R"("lanes":[{"keys":[{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{"t":9}]}]})");
    EXPECT_FALSE(s->lfos[0].enabled);
    EXPECT_EQ(s->lfos[0].rateHz, 3.0f) << "a non-object element leaves its LFO alone";
    EXPECT_TRUE(s->lfos[1].enabled);
    EXPECT_TRUE(s->lfos[1].bipolar);
    EXPECT_EQ(s->lfos[1].shape, LfoShape::Saw);
    EXPECT_EQ(s->lfos[1].rateHz, 1.0f);
    EXPECT_EQ(s->envelopes[0].mode, EnvelopeMode::Adsr);
    EXPECT_EQ(s->envelopes[1].mode, EnvelopeMode::Follower);
    EXPECT_EQ(s->envelopes[2].mode, EnvelopeMode::Follower);
    EXPECT_EQ(s->sequencers[0].steps, 1);
    EXPECT_EQ(s->sequencers[1].steps, 32);
    EXPECT_EQ(s->sequencers[1].values[31], 1.0f) << "values beyond 32 are ignored";
    EXPECT_EQ(s->lanes[0].keyCount, 16);

    s = read(R"({"routes":[{"src":"lfo1","dst":"grainDensity"},{"src":"lfo1","dst":"grainDensity"},
        {"src":"lfo1","dst":"lfo2.rate"},{"src":"lfo1","dst":"grainDensity","expr":"x+"},
        {"src":"lfo1","dst":"grainDensity","curve":"wobbly"},{"src":"nope","dst":"grainDensity"},
        {"src":"macro.space","dst":"dryLevel","depthSrc":"env1","depthAmount":0.5}]})");
    ASSERT_EQ(s->routeCount, 5);
    EXPECT_EQ(s->routes[0].destination, 0);
    EXPECT_EQ(s->routes[1].destination, 0) << "two routes share one destination";
    EXPECT_EQ(s->routes[2].destination, 258);
    EXPECT_EQ(s->routes[3].curve, RouteCurve::Linear) << "an unknown curve is kept as linear";
    EXPECT_TRUE(s->routes[4].macroSource);
    EXPECT_EQ(s->routes[4].depthSource, 17 + 8);
    EXPECT_EQ(s->routes[4].depthAmount, 0.5f);
    EXPECT_EQ(s->destinationCount, 2);
    EXPECT_EQ(s->destinations[0].tauMs, 30.0f);
    s->addDefaultMacroRoutes();
    EXPECT_EQ(s->routeCount, 5 + 18) << "macro.space is taken over by the preset";

    auto fresh = read("{}");
    EXPECT_EQ(fresh->addDefaultMacroRoutes(), 6);
    EXPECT_EQ(fresh->routeCount, 21);
    EXPECT_EQ(fresh->routes[20].source, 17 + 16 + 5);
    EXPECT_EQ(fresh->destinations[fresh->routes[20].destination].name, "wetLevel");

    std::string many = R"({"routes":[)";
    for (int i = 0; i < 130; ++i) many += std::string(i ? "," : "") + R"({"src":"lfo1","dst":"dryLevel"})";
    EXPECT_EQ(read(many + "]}")->routeCount, 128) << "the 129th route is dropped";
    auto small = std::make_unique<ModulationState>();
    small->nExt = 16;
    JsonValue preset;
    ASSERT_TRUE(JsonValue::parse(R"({"authored":{"modulation":{"lfos":[{}]}}})", preset));
    ModulatorSet::fromJson(*small, preset);
    EXPECT_FALSE(small->lfos[0].enabled) << "fewer than 17 features: the section is skipped";
}

TEST(ModulationInstall, SlotOrderRefusalsMacrosWarningsAndPhraseEcho) {
    EXPECT_FALSE(ModulationMatrix::bindDestinations(*std::make_unique<VoiceFxEngine>(), ModulationState{}))
        << "an unprepared engine has no programs";

    auto e = engineAt48k();
    auto install = [&](const std::string& text) {
        const int slot = e->backSlot;
        const bool ok = ModulationMatrix::bindDestinations(*e, *readMatrix(text));
        return std::pair{ok, slot};
    };
    ASSERT_TRUE(install("{}").first);
    e->drainCommands();
    ASSERT_EQ(e->activeSlot, 0) << "slot 0 in use";
    const int written[] = {install("{}").second, install("{}").second, install("{}").second};
    EXPECT_EQ(written[0], 1);
    EXPECT_EQ(written[1], 2);
    EXPECT_EQ(written[2], 1);
    EXPECT_EQ(e->pendingSlot(), 1);
    e->drainCommands();
    EXPECT_EQ(e->activeSlot, 1);

    auto [ok, slot] = install(R"({"macros":[{"value":1.5},{"value":-0.2}]})");
    ASSERT_TRUE(ok);
    const auto& m = *e->modulationSlots[static_cast<std::size_t>(slot)];
    EXPECT_EQ(m.macroValues[0], 1.0f);
    EXPECT_EQ(m.macroValues[1], 0.0f);
    EXPECT_EQ(m.state.macros[0].value, 1.5f) << "the state keeps the values as read";

    std::vector<std::string> warnings;
    qmlog::setSink([&](int level, const std::string& line) {
        if (level == qmlog::Warning) warnings.push_back(line);
    });
    ASSERT_TRUE(install(R"({"nExt":17,"dest":[{"name":"grain.size"},{"name":"nothing"},{"name":"unused"}],
        "routes":[{"src":0,"dst":1},{"src":1,"dst":1},{"src":0,"dst":0},{"src":0,"dst":2,"enabled":false}]})").first);
    qmlog::setSink({});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "voicefx: modulation destination \"nothing\" is not an engine parameter, its routes do nothing");
    const auto bound = e->destinationMaps[static_cast<std::size_t>(e->pendingSlot())];
    EXPECT_EQ(bound[0], 7);
    EXPECT_EQ(bound[1], -1);

    const struct {
        const char* document;
        bool echo;
    } echoes[] = {
        {R"({"nExt":17,"dest":[{"name":"dlyLevel"}],"routes":[{"src":9,"dst":0}]})", true},
        {R"({"nExt":17,"dest":[{"name":"dlyLevel"}],"routes":[{"src":9,"dst":0,"enabled":false}]})", false},
        {R"({"nExt":9,"dest":[{"name":"dlyLevel"}],"routes":[{"src":9,"dst":0}]})", false},
    };
    for (const auto& c : echoes) {
        const auto [installed, at] = install(c.document);
        ASSERT_TRUE(installed);
        EXPECT_EQ(e->phraseEcho[static_cast<std::size_t>(at)], c.echo) << c.document;
    }

    const int pending = e->pendingSlot();
    const auto [refused, at] = install(R"({"nExt":17,"dest":[{}],"routes":[{"src":49,"dst":0}]})");
    EXPECT_FALSE(refused);
    EXPECT_EQ(e->modulationSlots[static_cast<std::size_t>(at)]->status.code, 3);
    EXPECT_EQ(e->pendingSlot(), pending) << "nothing is published";
}
