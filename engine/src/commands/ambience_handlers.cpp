// Command handlers: the ambience selection and the library of ambiences picked so far.

#include "commands/control_session.h"
#include "commands/handler_table.h"
#include "commands/project_names.h"

#include "base/durable_write.h"
#include "net/messages.h"
#include "storage/project_file.h"
#include "storage/sample_library.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

constexpr const char* kLibraryFile = "ambience-library.txt";

void writeQuoted(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// One word of the library text: a quoted string with backslash escapes, or a bare word up to the
// next white space. False at the end of the text or on an unterminated quote.
bool readWord(const std::string& text, std::size_t& at, std::string& word) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size()) return false;
    word.clear();
    if (text[at] != '"') {
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) word.push_back(text[at++]);
        return true;
    }
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            word.push_back(text[++at]);
        } else if (text[at] == '"') {
            ++at;
            return true;
        } else {
            word.push_back(text[at]);
        }
    }
    return false;
}

}  // namespace

bool writeTextFileAtomically(const fs::path& path, const std::string& text, std::string& error) {
    return daw::writeFileAtomically(path, text, error);
}

void ControlSession::loadAmbienceLibrary() {
    ambienceLibraryLoaded_ = true;
    std::ifstream in(importsDir_ / kLibraryFile, std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::size_t at = 0;
    std::string name, label;
    while (readWord(text, at, name) && readWord(text, at, label)) {
        if (!isSafeProjectName(projectsDir_, name)) continue;
        if (std::find(importedAmbiences_.begin(), importedAmbiences_.end(), name) == importedAmbiences_.end()) {
            importedAmbiences_.push_back(name);
        }
        ambienceLabels_[name] = label;
    }
}

void ControlSession::sendAmbienceState() {
    // A fresh engine session starts without an ambience.
    if (ambienceGeneration_ != projectGeneration_) {
        ambienceGeneration_ = projectGeneration_;
        ambienceName_.clear();
    }
    if (!ambienceLibraryLoaded_) loadAmbienceLibrary();
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_AmbienceState m;
    m.trackIndex = static_cast<std::uint32_t>(snapshot->tracks.size());
    for (std::size_t i = 0; i < snapshot->tracks.size(); ++i) {
        if (snapshot->tracks[i].ambience) {
            m.trackIndex = static_cast<std::uint32_t>(i);
            break;
        }
    }
    m.selected = ambienceName_;
    for (const auto& name : importedAmbiences_) {
        const auto label = ambienceLabels_.find(name);
        m.entries.push_back({name, label == ambienceLabels_.end() ? std::string() : label->second});
    }
    sendFrame(wire::encodeAmbienceState(m));
}

void ControlSession::onSelectAmbience(const std::string& name, const std::string& label) {
    if (!name.empty() && !isSafeProjectName(projectsDir_, name)) {
        sendError(kErrorUnsafeName, "Unsafe ambience name");
        return;
    }
    if (!ambienceLibraryLoaded_) loadAmbienceLibrary();
    fs::path file;
    if (!name.empty()) {
        try {
            file = currentProjectDir_ / "imports" / name;
            std::error_code ec;
            if (!fs::exists(file, ec)) file = importsDir_ / name;
            file = ProjectFile::copyAsset(file, currentProjectDir_);
        } catch (const std::exception& e) {
            sendError(kErrorRefused, e.what());
            return;
        }
    }
    // The engine loads the bed at its rate and queues the change for the audio thread.
    std::string error;
    if (!engine_.selectAmbience(file.empty() ? std::string() : file.string(), error)) {
        sendError(kErrorRefused, error);
        return;
    }
    if (!name.empty()) {
        if (std::find(importedAmbiences_.begin(), importedAmbiences_.end(), name) == importedAmbiences_.end()) {
            importedAmbiences_.push_back(name);
        }
    }
    ambienceGeneration_ = projectGeneration_;
    ambienceName_ = name;
    ambiencePath_ = file.empty() ? std::string()
                                 : file.lexically_relative(weaklyCanonicalPath(currentProjectDir_)).generic_string();
    if (!name.empty()) {
        ambienceLabels_[name] = label.empty() ? name : label;
        std::string text;
        for (const auto& n : importedAmbiences_) {
            writeQuoted(text, n);
            text.push_back(' ');
            writeQuoted(text, ambienceLabels_[n]);
            text.push_back('\n');
        }
        std::string error;
        if (!writeTextFileAtomically(importsDir_ / kLibraryFile, text, error)) {
            sendError(kErrorFailed, "Could not save the ambience library: " + error);
        }
    }
    sendAmbienceState();
}

bool ControlSession::handleSelectAmbience(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SelectAmbience m;
    if (!wire::decodeSelectAmbience(p, n, m)) return false;
    onSelectAmbience(m.name, m.label);
    return true;
}

void registerAmbienceHandlers(HandlerTable& table) {
    table.add(MT::C2S_SelectAmbience, &ControlSession::handleSelectAmbience);
}

}  // namespace daw::commands
