// Runs the qm_voicefx program as a developer would, with real standard input and output.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    std::string out;
    int exitCode;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolRun run(const std::string& args, const std::string& input = "") {
    const auto inputFile = std::filesystem::temp_directory_path() / ("qm_voicefx_in_" + std::to_string(::getpid()));
    std::ofstream(inputFile, std::ios::binary) << input;
    const std::string command = std::string(QM_VOICEFX_TOOL) + " " + args + " < " + quoted(inputFile.string());
    ToolRun r{"", -1};
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int status = ::pclose(p);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(inputFile);
    return r;
}

}  // namespace

TEST(QmVoicefxTool, Subcommands) {
    const struct {
        std::string args;
        std::string input;
        std::string out;
        int exitCode;
    } cases[] = {
        {"param grain.density harm.level dryLevelX ''", "", "6\n15\n-1\n-1\n", 0},
        {"expr '2*x+1' 3", "", "steps 5 value 7\n", 0},
        {"expr 0.1", "", "steps 1 value 0.100000001\n", 0},
        {"expr 'x+'", "", "error: unexpected end\n", 1},
        {"expr x abc", "", "error: X is not a number\n", 1},
        {"json", " {\"a\" : [true, null, \"x\\n\"], \"b\": 1.50} ", "{\"a\":[true,null,\"x\\n\"],\"b\":1.5}\n", 0},
        {"json", "[1,]", "error: malformed JSON\n", 1},
        {"matrix", R"({"dest":[{"name":"space.mix","hint":1},{"name":"nope"}],"routes":[{"curve":"expr","expr":"x*x","k":"v"},{"curve":"expr","expr":"x*"}]})",
         R"({"ok":true,"dest":[{"name":"space.mix","param":39,"extras":"\"hint\":1"},{"name":"nope","param":-1,"extras":""}],)"
         R"("routes":[{"curve":"expr","expr":"x*x","extras":"\"k\":\"v\""},{"curve":"linear","expr":"","extras":""}]})" "\n",
         0},
        {"matrix", R"({"nExt":96.5})", "{\"ok\":false,\"error\":\"bad nExt\"}\n", 1},
        {"matrix", "[1", "{\"ok\":false,\"error\":\"malformed JSON\"}\n", 1},
        // Installed into a prepared engine: the warning reaches standard error through the logger
        // (unbuffered, so before the summary), and "param" is the bound index.
        {"matrix --install 2>&1", R"({"nExt":17,"dest":[{"name":"grain.size"},{"name":"nope"}],"routes":[{"src":9,"dst":1}]})",
         "voicefx: modulation destination \"nope\" is not an engine parameter, its routes do nothing\n"
         R"({"ok":true,"installed":true,"check":{"code":0,"index":-1},"phraseEcho":false,"dest":[{"name":"grain.size","param":7,"extras":""},)"
         R"({"name":"nope","param":-1,"extras":""}],"routes":[{"curve":"linear","expr":"","extras":""}]})" "\n",
         0},
        {"matrix --install", R"({"nExt":17,"dest":[{"name":"dlyLevel"}],"routes":[{"src":9,"dst":0},{"src":49,"dst":0}]})",
         R"({"ok":true,"installed":false,"check":{"code":3,"index":1},"phraseEcho":false,"dest":[{"name":"dlyLevel","param":31,"extras":""}],)"
         R"("routes":[{"curve":"linear","expr":"","extras":""},{"curve":"linear","expr":"","extras":""}]})" "\n",
         0},
        {"matrix --install", R"({"nExt":17,"dest":[{"name":"dlyLevel"}],"routes":[{"src":9,"dst":0}]})",
         R"({"ok":true,"installed":true,"check":{"code":0,"index":-1},"phraseEcho":true,"dest":[{"name":"dlyLevel","param":31,"extras":""}],)"
         R"("routes":[{"curve":"linear","expr":"","extras":""}]})" "\n",
         0},
        {"analyse /nonexistent.wav", "", "error: cannot read /nonexistent.wav\n", 1},
        {"snap 61.4 0 2741", "", "62\n", 0},
        {"snap 61.4 14 2741", "", "61\n", 0},
        {"snap 61 0 70000", "", "error: snap takes a note, a root and a mask of 0..65535\n", 1},
        {"bands 16 8000", "", "bands 16 ratio 1.25451171 q 4.40075684 top 3600\n", 0},
        {"prepare 48000 2 shimFeedback=0.9 strgFeedback=1 echo.time=nan harmonizer.voices=4",
         "",
         "history 524288 capture 192016 echo 262144 harmonizer 8192 freeze 131072 loop 96002 strings 24576 phrase 288016 "
         "grains 24 voices 2\nshimFeedback 78 0.850000024\nstrgFeedback 113 0.964999974\ndlyTimeMs 34 20\nharmVoices 18 4\n",
         0},
        {"prepare 48000 grain.nope=1", "", "error: unknown parameter grain.nope\n", 1},
        {"", "", "error: usage: qm_voicefx param NAME... | expr TEXT [X] | json | matrix [--install] | analyse FILE | snap NOTE ROOT MASK | bands COUNT RATE | "
                 "prepare RATE [QUALITY] [NAME=VALUE...] | stage BLOCK IN.wav OUT.wav [NAME=VALUE...] [--pitch HZ] [--seed N] | "
                 "render IN.wav OUT.wav [--block N] [--seed N] [--quality Q] [--analyser] [--ir|--grain|--texture FILE] [NAME=VALUE...]\n", 1},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.args, c.input);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    }
}

namespace {

struct Wav {
    int channels = 0, rate = 0;
    std::vector<float> frames;  // interleaved
};

bool writeWav(const std::filesystem::path& path, const Wav& w) {
    SF_INFO info{};
    info.samplerate = w.rate;
    info.channels = w.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_writef_float(f, w.frames.data(), static_cast<sf_count_t>(w.frames.size()) / w.channels);
    return sf_close(f) == 0;
}

Wav readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    Wav w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return w;
    w.channels = info.channels;
    w.rate = info.samplerate;
    w.frames.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, w.frames.data(), info.frames);
    sf_close(f);
    return w;
}

struct TempDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qm_voicefx_stage_" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The first frame at which either channel is not zero.
std::size_t firstSound(const Wav& w) {
    for (std::size_t i = 0; i < w.frames.size(); ++i)
        if (w.frames[i] != 0.0f) return i / static_cast<std::size_t>(w.channels);
    return w.frames.size() / static_cast<std::size_t>(w.channels);
}

}  // namespace

TEST(QmVoicefxTool, StageRendersOneBlockOverAWavFile) {
    TempDir dir;
    Wav impulse{1, 48000, std::vector<float>(9600, 0.0f)};
    impulse.frames[0] = 0.5f;
    ASSERT_TRUE(writeWav(dir.path / "in.wav", impulse));
    const auto in = quoted((dir.path / "in.wav").string()), out = quoted((dir.path / "out.wav").string());

    const ToolRun r = run("stage echo " + in + " " + out + " dlyTimeMs=100 dlySpread=0 dlyDampHz=18000");
    EXPECT_EQ(r.out, "frames 9600\n");
    const Wav echo = readWav(dir.path / "out.wav");
    EXPECT_EQ(echo.channels, 2);
    EXPECT_EQ(echo.rate, 48000);
    EXPECT_EQ(firstSound(echo), 4800u);

    // A stereo impulse of two spikes: left at frame 0, right at frame 10.
    Wav ir{2, 48000, std::vector<float>(2 * 64, 0.0f)};
    ir.frames[0] = 1.0f;
    ir.frames[2 * 10 + 1] = 1.0f;
    ASSERT_TRUE(writeWav(dir.path / "ir.wav", ir));
    EXPECT_EQ(run("stage convolution " + in + " " + out + " spcPreDelayMs=0 --ir " + quoted((dir.path / "ir.wav").string())).out,
              "frames 9600\n");
    const Wav wet = readWav(dir.path / "out.wav");
    ASSERT_EQ(wet.frames.size(), 2u * 9600u);
    EXPECT_NEAR(wet.frames[2 * 257], 0.25f, 1e-5f);       // 0.5 x the input's 0.5, one sample and one block late
    EXPECT_NEAR(wet.frames[2 * 267 + 1], 0.25f, 1e-5f);
    EXPECT_EQ(run("stage convolution " + in + " " + out + " --ir " + quoted((dir.path / "absent.wav").string())).exitCode, 1);

    // The voice stages: saturation is mono, the same on both sides.
    EXPECT_EQ(run("stage saturation " + in + " " + out + " satDrive=1 --seed 7").out, "frames 9600\n");
    const Wav driven = readWav(dir.path / "out.wav");
    ASSERT_EQ(driven.frames.size(), 2u * 9600u);
    EXPECT_EQ(firstSound(driven), 0u);
    for (std::size_t i = 0; i < 9600; ++i) ASSERT_EQ(driven.frames[2 * i], driven.frames[2 * i + 1]) << i;
    EXPECT_EQ(run("stage saturation " + in + " " + out + " --seed 1.5").exitCode, 1);

    EXPECT_EQ(run("stage reflections " + in + " " + out + " spcErLevel=1").out, "frames 9600\n");
    EXPECT_EQ(firstSound(readWav(dir.path / "out.wav")), 223u);  // the nearest image, the floor: 1.6 m further

    EXPECT_EQ(run("stage shimmer " + in + " " + out + " shimShift=0").out, "frames 9600\n");
    EXPECT_EQ(firstSound(readWav(dir.path / "out.wav")), 1200u);  // half the 50 ms shifter window

    EXPECT_EQ(run("stage grain " + in + " " + out + " grainDensity=200 grainPosMs=20 --seed 3 --pitch 220").out, "frames 9600\n");
    const Wav grains = readWav(dir.path / "out.wav");
    EXPECT_LT(firstSound(grains), 9600u);
    EXPECT_EQ(run("stage grain " + in + " " + out + " grainDensity=200 grainPosMs=20 --seed 3 --pitch 220").out, "frames 9600\n");
    EXPECT_EQ(readWav(dir.path / "out.wav").frames, grains.frames);

    // The held freeze loops the segment holding the impulse at 0.25 s once 0.3 s have been heard.
    Wav late{1, 48000, std::vector<float>(48000, 0.0f)};
    late.frames[12000] = 0.9f;
    ASSERT_TRUE(writeWav(dir.path / "late.wav", late));
    const auto lateIn = quoted((dir.path / "late.wav").string());
    EXPECT_EQ(run("stage freeze " + lateIn + " " + out + " freezeHold=1 freezeSegSec=0.25").out, "frames 48000\n");
    const Wav frozen = readWav(dir.path / "out.wav");
    EXPECT_GE(firstSound(frozen), 12000u + 2400u);  // the hold starts after the segment and its 50 ms seam
    EXPECT_LT(firstSound(frozen), 48000u);

    EXPECT_EQ(run("stage spectral " + in + " " + out + " spectralBlur=0.5 spectralWidth=0").out, "frames 9600\n");
    const Wav smeared = readWav(dir.path / "out.wav");
    EXPECT_GT(firstSound(smeared), 0u);  // the frame's latency
    EXPECT_LT(firstSound(smeared), 2048u);

    // The synth plays only for a voiced pitch; the shifter passes the impulse on, delayed.
    EXPECT_EQ(run("stage synth " + in + " " + out).out, "frames 9600\n");
    EXPECT_EQ(firstSound(readWav(dir.path / "out.wav")), 9600u);
    EXPECT_EQ(run("stage synth " + in + " " + out + " --pitch 220").out, "frames 9600\n");
    EXPECT_EQ(firstSound(readWav(dir.path / "out.wav")), 0u);
    EXPECT_EQ(run("stage pitchshift " + in + " " + out + " psShiftSt=12 --pitch 200").out, "frames 9600\n");
    EXPECT_LT(firstSound(readWav(dir.path / "out.wav")), 9600u);

    // The modes answer at once; the strings after one loop of the highest (note 64, 145.6 samples).
    for (const auto& [stage, first] : {std::pair{"modal", 0u}, std::pair{"strings", 145u}, std::pair{"formant", 0u}}) {
        EXPECT_EQ(run(std::string("stage ") + stage + " " + in + " " + out).out, "frames 9600\n") << stage;
        const Wav rung = readWav(dir.path / "out.wav");
        EXPECT_EQ(firstSound(rung), first) << stage;
        EXPECT_NE(rung.frames[2 * 4800], 0.0f) << stage << " still rings after 0.1 s";
    }

    EXPECT_EQ(run("stage vocoder " + in + " " + out + " vocNoise=0").out, "frames 9600\n");
    EXPECT_EQ(firstSound(readWav(dir.path / "out.wav")), 0u);

    EXPECT_EQ(run("stage nothing " + in + " " + out).out, "error: unknown block nothing\n");
    EXPECT_EQ(run("stage echo " + quoted((dir.path / "absent.wav").string()) + " " + out).exitCode, 1);
}

TEST(QmVoicefxTool, AnalyseReportsEventsThenFormants) {
    // 1 s of silence, 1.2 s of 1 kHz at -20 dBFS, 0.6 s of silence, made by sox without dither.
    const auto file = std::filesystem::temp_directory_path() / ("qm_voicefx_analyse_" + std::to_string(::getpid()) + ".wav");
    const std::string sox = "sox -D -n -r 48000 -c 1 -e floating-point -b 32 " + quoted(file.string()) +
                            " synth 1.2 sine 1000 vol -20dB pad 1 0.6 >/dev/null 2>&1";
    ASSERT_EQ(std::system(sox.c_str()), 0);
    const ToolRun r = run("analyse " + quoted(file.string()));
    std::filesystem::remove(file);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind("{\"t\":1.00", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"type\":\"onset\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"type\":\"phraseStart\",\"value\":0}"), std::string::npos) << lines[1];
    const std::string phraseEnd = "\"type\":\"phraseEnd\",\"value\":";
    const auto value = lines[2].find(phraseEnd);
    ASSERT_NE(value, std::string::npos) << lines[2];
    EXPECT_NEAR(std::stod(lines[2].substr(value + phraseEnd.size())), 1.2, 0.05);
    EXPECT_EQ(lines[3].rfind("{\"f1\":", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("\"confidence\":"), std::string::npos);
}

// A sox-made voice-like signal through the whole engine: same length, stereo float, the plain mix
// passes the input through, and the latency of the awake layers is reported.
TEST(QmVoicefxTool, RenderPlaysAFileThroughTheWholeEngine) {
    TempDir dir;
    const auto in = quoted((dir.path / "in.wav").string()), out = quoted((dir.path / "out.wav").string());
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + in + " synth 1.0 sine 220 vol 0.5").c_str()), 0);
    const Wav source = readWav(dir.path / "in.wav");
    ASSERT_EQ(source.frames.size(), 48000u);

    // Every layer off: the dry voice, which stays below the clip's knee, passes unchanged.
    ToolRun r = run("render " + in + " " + out + " grainLevel=0 --block 100");
    EXPECT_EQ(r.out, "{\"latencySamples\":0,\"runawayGain\":1}\n");
    Wav plain = readWav(dir.path / "out.wav");
    EXPECT_EQ(plain.channels, 2);
    EXPECT_EQ(plain.rate, 48000);
    ASSERT_EQ(plain.frames.size(), 2u * 48000u);
    for (std::size_t i = 0; i < 48000; ++i) {
        ASSERT_EQ(plain.frames[2 * i], source.frames[i]) << i;
        ASSERT_EQ(plain.frames[2 * i + 1], source.frames[i]) << i;
    }

    r = run("render " + in + " " + out + " --analyser --seed 9 spectralLevel=1 shimLevel=1 psLevel=1 harmLevel=1 dlyLevel=1");
    EXPECT_EQ(r.out, "{\"latencySamples\":2704,\"runawayGain\":1}\n");
    const Wav wet = readWav(dir.path / "out.wav");
    ASSERT_EQ(wet.frames.size(), 2u * 48000u);
    float peak = 0.0f;
    for (float v : wet.frames) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 0.89125092f);

    EXPECT_EQ(run("render " + in + " " + out + " --block 0").exitCode, 1);
    EXPECT_EQ(run("render " + in + " " + out + " --quality 3").exitCode, 1);
    EXPECT_EQ(run("render " + in + " " + out + " nope=1").out, "error: unknown parameter nope\n");
    EXPECT_EQ(run("render " + quoted((dir.path / "absent.wav").string()) + " " + out).exitCode, 1);
}

TEST(QmVoicefxTool, NodeDrivesTheGraphNodeOverAFile) {
    TempDir dir;
    Wav stereo{2, 48000, std::vector<float>(2 * 4800, 0.0f)};
    for (std::size_t i = 0; i < 4800; ++i) {
        stereo.frames[2 * i] = 0.3f * std::sin(0.03f * static_cast<float>(i));
        stereo.frames[2 * i + 1] = -stereo.frames[2 * i];
    }
    ASSERT_TRUE(writeWav(dir.path / "in.wav", stereo));
    const auto in = quoted((dir.path / "in.wav").string()), out = quoted((dir.path / "out.wav").string());

    // Not enabled: the node passes its input unchanged.
    EXPECT_EQ(run("node " + in + " " + out).out, "{\"frames\":4800,\"channels\":2,\"fade\":0,\"quality\":0}\n");
    EXPECT_EQ(readWav(dir.path / "out.wav").frames, stereo.frames);

    // Enabled with a scene, three outputs: the third is silent, the first two processed.
    std::ofstream(dir.path / "scene.json") << R"({"spatial":{"on":true,"headphones":true,"objects":[{"layer":"hall","az":1}]}})";
    const ToolRun r = run("node " + in + " " + out + " --enable --channels 3 --block 100 --spatial " +
                          quoted((dir.path / "scene.json").string()) + " spcLevel=1");
    EXPECT_EQ(r.out, "{\"frames\":4800,\"channels\":3,\"fade\":1,\"quality\":0}\n");
    const Wav wet = readWav(dir.path / "out.wav");
    ASSERT_EQ(wet.channels, 3);
    ASSERT_EQ(wet.frames.size(), 3u * 4800u);
    float third = 0.0f, changed = 0.0f;
    for (std::size_t i = 0; i < 4800; ++i) {
        third = std::max(third, std::fabs(wet.frames[3 * i + 2]));
        changed = std::max(changed, std::fabs(wet.frames[3 * i] - stereo.frames[2 * i]));
    }
    EXPECT_EQ(third, 0.0f);
    EXPECT_GT(changed, 0.01f);

    EXPECT_EQ(run("node " + in + " " + out + " --channels 0").exitCode, 1);
    EXPECT_EQ(run("node " + in + " " + out + " --spatial " + quoted((dir.path / "absent.json").string())).exitCode, 1);
}
