// The strip effect stage of offline renders: reading "stripFx", the lenient base64 of saved
// states, and a bounce through a fake effect with latency.

#include "instruments/midi_bounce.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(StripFx, Base64AcceptsBothAlphabetsWithOrWithoutFill) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
    };
    for (const Case& c : {Case{"+/8=", {0xFB, 0xFF}}, Case{"-_8", {0xFB, 0xFF}}, Case{"TWFu", {'M', 'a', 'n'}},
                          Case{"TW\nF u==", {'M', 'a', 'n'}}, Case{"", {}}, Case{"T", {}}})
        EXPECT_EQ(decodeBase64Lenient(c.text), c.bytes) << c.text;
}

TEST(StripFx, ReadsSlotsWithDefaults) {
    StripFx strip;
    EXPECT_FALSE(StripFx::fromJson(R"({"midiTracks":[]})", strip));
    EXPECT_FALSE(StripFx::fromJson(R"({"stripFx":[1]})", strip));
    EXPECT_FALSE(StripFx::fromJson(R"({"stripFx":{"slots":[]}})", strip));
    ASSERT_TRUE(StripFx::fromJson(
        R"({"stripFx":{"bypass":true,"slots":[7,{"path":"/a/B.vst3","state":"TWFu"},{"name":"C","on":false}]}})", strip));
    EXPECT_TRUE(strip.bypass);
    ASSERT_EQ(strip.slots.size(), 2u);
    EXPECT_EQ(strip.slots[0].path, "/a/B.vst3");
    EXPECT_TRUE(strip.slots[0].on);
    EXPECT_EQ(strip.slots[0].state, (std::vector<std::uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(strip.slots[1].name, "C");
    EXPECT_FALSE(strip.slots[1].on);
    std::vector<std::string> warnings;
    EXPECT_EQ(StripFx::apply(strip, 48000.0, 512, warnings, {}), nullptr) << "a bypassed strip adds nothing";
    EXPECT_TRUE(warnings.empty());
}

TEST(StripFx, ModulesLoadOnlyFromTheVst3Folders) {
    const fs::path home = fs::temp_directory_path() / ("qm-stripfx-" + std::to_string(::getpid()));
    fs::create_directories(home / ".vst3" / "Good.vst3");
    fs::create_directories(home / "elsewhere" / "Bad.vst3");
    fs::create_directories(home / ".vst3" / "NotABundle");
    const char* before = std::getenv("HOME");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_TRUE(isAllowedEffectModule((home / ".vst3" / "Good.vst3").string(), {}));
    EXPECT_FALSE(isAllowedEffectModule((home / ".vst3" / "NotABundle").string(), {}));
    EXPECT_FALSE(isAllowedEffectModule((home / "elsewhere" / "Bad.vst3").string(), {}));
    EXPECT_FALSE(isAllowedEffectModule((home / ".vst3" / ".." / "elsewhere" / "Bad.vst3").string(), {}));
    EXPECT_TRUE(isAllowedEffectModule((home / "elsewhere" / "Bad.vst3").string(), {(home / "elsewhere").string()}));
    ::setenv("HOME", saved.c_str(), 1);
    fs::remove_all(home);
}

// Inverts the signal and delays it by `latency` frames, as a plug-in with latency does.
class DelayingInverter final : public OfflineEffect {
public:
    explicit DelayingInverter(std::uint32_t latency) : line_(latency * 2, 0.0f) {}
    void process(float* left, float* right, std::int32_t frames) override {
        for (std::int32_t i = 0; i < frames; ++i) {
            if (line_.empty()) {
                left[i] = -left[i];
                right[i] = -right[i];
                continue;
            }
            const float l = line_[position_], r = line_[position_ + 1];
            line_[position_] = -left[i];
            line_[position_ + 1] = -right[i];
            position_ = (position_ + 2) % line_.size();
            left[i] = l;
            right[i] = r;
        }
    }
    std::uint32_t latencySamples() const override { return static_cast<std::uint32_t>(line_.size() / 2); }

private:
    std::vector<float> line_;
    std::size_t position_ = 0;
};

std::vector<short> bounceLeft(const std::string& project, const OfflineEffectLoader& loader, const fs::path& path) {
    BounceRequest request;
    request.projectText = project;
    request.end = 0.25;
    request.path = path.string();
    request.effectLoader = loader;
    BounceResult result;
    bounceMidiProjectToWav(result, request);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.frames, 12000);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<short> samples(static_cast<std::size_t>(info.frames * 2));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    std::vector<short> left;
    for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
    return left;
}

TEST(StripFx, TheRenderDropsTheChainsLatencyFromItsStart) {
    bounceProgressPermille() = 0;
    bounceCancelRequested() = false;
    const std::string base =
        R"({"midiTracks":[{"id":1}],"midiClips":[{"id":2,"track":1,"len":1920,"notes":[[1,0,960,69,120,0,0,0]]}],"nextId":3)";
    const fs::path dry = fs::temp_directory_path() / ("qm-dry-" + std::to_string(::getpid()) + ".wav");
    const fs::path wet = fs::temp_directory_path() / ("qm-wet-" + std::to_string(::getpid()) + ".wav");
    const auto plain = bounceLeft(base + "}", {}, dry);
    const auto inverted = bounceLeft(
        base + R"(,"stripFx":{"slots":[{"path":"/fx/Inverter.vst3"}]}})",
        [](const StripFxSlot&, double, std::int32_t, std::string&) { return std::make_unique<DelayingInverter>(700); },
        wet);
    ASSERT_EQ(plain.size(), inverted.size());
    int loud = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_LE(std::abs(plain[i] + inverted[i]), 2) << "frame " << i;
        loud += std::abs(plain[i]) > 1000 ? 1 : 0;
    }
    EXPECT_GT(loud, 100);
    fs::remove(dry);
    fs::remove(wet);
}

}  // namespace
