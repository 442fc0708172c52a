#pragma once
// Scan test folders: test plug-in modules of the build tree copied under new names into a
// temporary folder, and a child program run to its end with its output captured.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace daw::testing {

namespace fs = std::filesystem;

class ScanFolder {
public:
    ScanFolder() {
        std::string pattern = (fs::temp_directory_path() / "qm-scan-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~ScanFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ScanFolder(const ScanFolder&) = delete;
    ScanFolder& operator=(const ScanFolder&) = delete;

    const fs::path& path() const { return root_; }
    std::string text() const { return root_.string(); }

    // The binary of test plug-in `module` as the bundle <root>/<relative> (a folder ending in
    // .vst3), its binary named after the bundle.
    fs::path addBundle(const std::string& module, const std::string& relative) const {
        const fs::path bundle = root_ / relative;
        const fs::path dir = bundle / "Contents" / "x86_64-linux";
        fs::create_directories(dir);
        fs::copy_file(binaryOf(module), dir / (bundle.stem().string() + ".so"), fs::copy_options::overwrite_existing);
        return bundle;
    }
    // The binary of test plug-in `module` as the single file <root>/<relative>.
    fs::path addFile(const std::string& module, const std::string& relative) const {
        const fs::path file = root_ / relative;
        fs::create_directories(file.parent_path());
        fs::copy_file(binaryOf(module), file, fs::copy_options::overwrite_existing);
        return file;
    }

    static fs::path binaryOf(const std::string& module) {
        return fs::path(QM_BINARY_DIR) / "testplugins" / (module + ".vst3") / "Contents" / "x86_64-linux" /
               (module + ".so");
    }

private:
    fs::path root_;
};

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with the arguments and waits for it to end.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args) {
    ScanFolder outputs;
    const std::string outPath = (outputs.path() / "out").string(), errPath = (outputs.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> copies = args;
    std::string programCopy = program;
    std::vector<char*> argv{programCopy.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ProgramRun run;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readWhole(outPath);
    run.err = readWhole(errPath);
    return run;
}

// The lines of a text, each without its LF.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

}  // namespace daw::testing
