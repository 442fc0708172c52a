// Runs the qm_voicefx program as a developer would, with real standard input and output.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
        {"", "", "error: usage: qm_voicefx param NAME... | expr TEXT [X] | json | matrix\n", 1},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.args, c.input);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    }
}
