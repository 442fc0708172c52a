// The round-trip program through its standard input and output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string run(const std::string& args, const std::string& input) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm_midi_rt_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.json";
    std::ofstream(in) << input;
    const std::string cmd = std::string(QM_ROUNDTRIP_PROGRAM) + " " + args + " < " + in.string() + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove_all(dir);
    return out;
}

}  // namespace

TEST(MidiDocRoundtrip, DocumentAndEngineForms) {
    const std::string empty = R"({"tempoMap":[[0,120.0,0]],"meterMap":[[1,4,4]],"markers":[],"midiTracks":[],"midiClips":[],"nextId":1})";
    EXPECT_EQ(run("", "{}"), empty + "\n");
    EXPECT_EQ(run("", "[]"), "none\n");
    EXPECT_EQ(run("", R"({"midiTracks":{}})"), "none\n");
    const std::string engine = R"({"markers":[],"meterMap":[[0,3,4],[4,7,8]],"midiClips":[],"midiTracks":[],"nextId":1,"tempoMap":[[0,120.0,0]]})";
    EXPECT_EQ(run("--engine", engine),
              R"({"tempoMap":[[0,120.0,0]],"meterMap":[[0,3,4],[4,7,8]],"markers":[],"midiTracks":[],"midiClips":[],"nextId":1})" "\n");
}
