#include "prober_walk.h"

#include "base/qmlog.h"
#include "plugins/vst3_host_kit.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace daw::scan {

namespace fs = std::filesystem;

namespace {

// Bind mounts can make a folder its own descendant; the visited set ends such loops and the
// depth limit ends any walk that keeps finding new folders.
constexpr int kMaxDepth = 64;

struct Walk {
    const FoundCallback& found;
    std::set<std::pair<dev_t, ino_t>> visited;
};

void diagnostic(const std::string& text) { qmlog::write(qmlog::Warning, text); }

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string fixedText(const char* text, std::size_t capacity) { return std::string(text, ::strnlen(text, capacity)); }

void scanVst3Module(const std::string& path, Walk& walk) {
    if (isPluginBlocked(path)) {
        diagnostic("[VST3 scan] Skipping blocked plug-in " + path);
        writeReportLine("Skipped blocked plug-in: " + path);
        return;
    }
    diagnostic("[VST3 scan] Loading " + path);
    std::string error;
    std::shared_ptr<VST3::Hosting::Module> module = VST3::Hosting::Module::create(path, error);
    if (!module) {
        diagnostic("Module::create failed: " + path + " : " + error);
        writeReportLine(formatProblemLine(path, "failed to load: " + error));
        return;
    }
    Steinberg::IPluginFactory* factory = module->factory();
    Steinberg::IPluginFactory2* factory2 = nullptr;
    void* asked = nullptr;
    if (factory->queryInterface(Steinberg::IPluginFactory2_iid.bytes, &asked) == Steinberg::kResultOk)
        factory2 = static_cast<Steinberg::IPluginFactory2*>(asked);
    const Steinberg::int32 count = factory->countClasses();
    int matched = 0;
    for (Steinberg::int32 i = 0; i < count; ++i) {
        PluginDescriptor d;
        d.path = path;
        Steinberg::PClassInfo2 info2{};
        if (factory2 && factory2->getClassInfo2(i, &info2) == Steinberg::kResultOk) {
            if (fixedText(info2.category, sizeof info2.category) != Steinberg::Vst::kVstAudioEffectClass) continue;
            d.name = fixedText(info2.name, sizeof info2.name);
            d.vendor = fixedText(info2.vendor, sizeof info2.vendor);
            d.category = fixedText(info2.subCategories, sizeof info2.subCategories);
        } else {
            Steinberg::PClassInfo info{};
            if (factory->getClassInfo(i, &info) != Steinberg::kResultOk) continue;
            if (fixedText(info.category, sizeof info.category) != Steinberg::Vst::kVstAudioEffectClass) continue;
            d.name = fixedText(info.name, sizeof info.name);
        }
        ++matched;
        walk.found(d);
    }
    if (factory2) factory2->release();
    if (matched == 0) {
        diagnostic("Module loaded but exposed no Audio Module Class: " + path + " (classes=" + std::to_string(count) +
                   ")");
    }
}

void scanVst3Folder(const std::string& folder, Walk& walk, int depth) {
    struct stat own {};
    if (::stat(folder.c_str(), &own) == 0 && !walk.visited.insert({own.st_dev, own.st_ino}).second) return;
    if (depth > kMaxDepth) return;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) {
        diagnostic("[VST3 scan] Cannot read " + folder + ": " + ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); ) {
        const std::string path = joinPath(folder, it->path().filename().string());
        std::error_code statusError;
        const fs::file_status linkStatus = fs::symlink_status(it->path(), statusError);
        if (!statusError && fs::is_symlink(linkStatus)) {
            diagnostic("[VST3 scan] Skipping symbolic link " + path);
        } else if (!statusError) {
            const fs::file_status status = fs::status(it->path(), statusError);
            if (!statusError && fs::is_directory(status)) {
                if (hasVst3Extension(it->path())) scanVst3Module(path, walk);
                else scanVst3Folder(path, walk, depth + 1);
            } else if (!statusError && fs::is_regular_file(status) && hasVst3Extension(it->path())) {
                scanVst3Module(path, walk);
            }
        }
        if (statusError) diagnostic("[VST3 scan] Cannot inspect " + path + ": " + statusError.message());
        std::error_code advanceError;
        it.increment(advanceError);
        if (advanceError) {
            diagnostic("[VST3 scan] Cannot continue " + folder + ": " + advanceError.message());
            break;
        }
    }
}

}  // namespace

bool hasVst3Extension(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name == "." || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return ext == ".vst3";
}

void scanVst3Tree(const std::string& folder, const FoundCallback& found) {
    Walk walk{found, {}};
    scanVst3Folder(folder, walk, 0);
}

void writePluginRecord(const PluginDescriptor& d) {
    const std::string line = "PLUGIN\t" + joinRecordFields(d) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void writeReportLine(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace daw::scan
