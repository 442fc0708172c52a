// The qm_ambient_render program end to end: its JSON line and exit code, and the files it writes,
// read back by sox and measured with libebur128.

#include "test_support.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace ambient {
namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

ProgramRun run(const std::string& arguments, const std::string& environment = "") {
    ProgramRun result;
    const std::string command = environment + " '" QM_AMBIENT_RENDER "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string sox(const std::string& arguments) {
    FILE* pipe = ::popen(("sox " + arguments + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kStyles = " --styles '" + test::shippedStyles() + "'";

TEST(AmbientRenderProgram, WithoutAPieceRendersTheTestToneForDurationAndTail) {
    test::TempFolder folder;
    const std::string out = folder.path() + "/tone.wav";
    const ProgramRun r = run("--seconds 2 --tail 1.5 --out '" + out + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "{\"ok\":true,\"frames\":168000,\"error\":\"\"}\n");
    const std::string info = sox("--i '" + out + "'");
    EXPECT_NE(info.find("168000 samples"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("32-bit Floating Point PCM"), std::string::npos) << info;
    // The 220 Hz tone carries most of the energy of the second second (sox writes it out as raw floats).
    const std::string raw = folder.path() + "/tone.f32";
    sox("'" + out + "' -t f32 -c 1 '" + raw + "' remix 1");
    const std::string bytes = fileBytes(raw);
    ASSERT_EQ(bytes.size(), 168000u * 4u);
    std::vector<float> x(bytes.size() / 4);
    std::memcpy(x.data(), bytes.data(), bytes.size());
    const double w = 2.0 * 3.14159265358979 * 220.0 / 48000.0, c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0, energy = 0.0;
    for (int i = 48000; i < 96000; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(x[i]) * x[i];
    }
    const double toneAmplitude = std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / 48000.0 * 2.0;
    const double rms = std::sqrt(energy / 48000.0);
    EXPECT_GT(toneAmplitude, 0.1);
    EXPECT_GT(toneAmplitude / std::sqrt(2.0), 0.85 * rms);
}

TEST(AmbientRenderProgram, LoopsAndRefusals) {
    test::TempFolder folder;
    const std::string out = folder.path() + "/loop.wav";
    ProgramRun r = run(kStyles + " --style deep-space --seed 3 --seconds 5.3 --loop --out '" + out + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "{\"ok\":true,\"frames\":254400,\"error\":\"\"}\n");
    EXPECT_NE(sox("--i '" + out + "'").find("254400 samples"), std::string::npos);

    struct Refusal {
        std::string arguments, error;
    };
    const Refusal refusals[] = {
        {"--seconds 1 --rate 7999", "bad sample rate or block size"},
        {"--seconds 1 --block 0", "bad sample rate or block size"},
        {"--seconds 0", "duration must be > 0 and <= 86400 s"},
        {"--seconds 1 --tail 4000", "bad tail"},
        {kStyles + " --style 'a b' --seconds 1", "bad style name"},
        {kStyles + " --style nosuch --seconds 1", "style not found: nosuch"},
        {"--seconds x", "bad number for --seconds"},
    };
    for (const Refusal& refusal : refusals) {
        const std::string refused = folder.path() + "/refused.wav";
        r = run(refusal.arguments + " --out '" + refused + "'");
        EXPECT_EQ(r.exitCode, 1) << refusal.arguments;
        EXPECT_EQ(r.output, "{\"ok\":false,\"frames\":0,\"error\":\"" + refusal.error + "\"}\n") << refusal.arguments;
        EXPECT_FALSE(std::ifstream(refused).good()) << refusal.arguments;
    }
    r = run("--seconds 1");
    EXPECT_EQ(r.exitCode, 1);
}

std::vector<float> readFrames(const std::string& path, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    rate = info.samplerate;
    return samples;
}

TEST(AmbientRenderProgram, MeetsALoudnessTargetOnAShippedStyle) {
    test::TempFolder folder;
    for (const std::string rate : {"48000", "44100"}) {
        const std::string plain = folder.path() + "/plain.wav", loud = folder.path() + "/loud.wav";
        const std::string common = kStyles + " --style warm-dawn --seed 11 --seconds 20 --tail 0 --rate " + rate;
        ASSERT_EQ(run(common + " --out '" + plain + "'").exitCode, 0);
        const ProgramRun r = run(common + " --lufs -20 --out '" + loud + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        double measured[2] = {};
        float peak = 0.0f;
        for (int k = 0; k < 2; ++k) {
            int sampleRate = 0;
            const std::vector<float> samples = readFrames(k == 0 ? plain : loud, sampleRate);
            ASSERT_FALSE(samples.empty());
            ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I);
            ebur128_add_frames_float(meter, samples.data(), samples.size() / 2);
            ebur128_loudness_global(meter, &measured[k]);
            ebur128_destroy(&meter);
            if (k == 0)
                for (float s : samples) peak = std::max(peak, std::fabs(s));
        }
        // The case this checks: neither the 6 dB limit nor the peak ceiling binds.
        const double gainDb = -20.0 - measured[0];
        ASSERT_LT(std::fabs(gainDb), 6.0) << rate << " plain " << measured[0];
        ASSERT_LT(peak * std::pow(10.0, gainDb / 20.0), 0.69183) << rate;
        EXPECT_NEAR(measured[1], -20.0, 0.5) << rate;
    }
}

TEST(AmbientRenderProgram, SameSeedOnTheScalarPathGivesIdenticalFiles) {
    test::TempFolder folder;
    const std::string a = folder.path() + "/a.wav", b = folder.path() + "/b.wav";
    const std::string common = kStyles + " --style ethereal-bloom --seed 99 --seconds 6 --tail 1";
    ASSERT_EQ(run(common + " --out '" + a + "'", "AMBIENT_SIMD=scalar").exitCode, 0);
    ASSERT_EQ(run(common + " --out '" + b + "'", "AMBIENT_SIMD=scalar").exitCode, 0);
    const std::string bytes = fileBytes(a);
    EXPECT_GT(bytes.size(), 6u * 48000u * 8u);
    EXPECT_TRUE(bytes == fileBytes(b));
}

}  // namespace
}  // namespace ambient
