// The strip effect stage of offline renders: the "stripFx" member of a MIDI project, read and
// loaded into a chain of offline effects. An effect that cannot load leaves the audio dry and
// becomes a warning of the render.

#include "instruments/midi_bounce.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class EffectChainStage final : public quillmere::midi::BounceFxStage {
public:
    std::vector<std::unique_ptr<OfflineEffect>> effects;
    std::uint32_t latencyFrames = 0;

    void process(float* left, float* right, std::int32_t frames) override {
        for (auto& effect : effects) effect->process(left, right, frames);
    }
    std::uint32_t latencyCompensation() const override { return latencyFrames; }
    std::int64_t latency() const override { return latencyFrames; }
    void collectWarnings(std::vector<std::string>&) const override {}
};

std::string displayName(const StripFxSlot& slot) {
    return !slot.name.empty() ? slot.name : fs::path(slot.path).filename().string();
}

}  // namespace

std::vector<std::uint8_t> decodeBase64Lenient(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+' || c == '-') value = 62;
        else if (c == '/' || c == '_') value = 63;
        if (value < 0) continue;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    return bytes;
}

bool StripFx::fromJson(const std::string& projectText, StripFx& strip) {
    strip = StripFx{};
    if (projectText.find("\"stripFx\"") == std::string::npos) return false;
    const auto root = nlohmann::json::parse(projectText, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return false;
    const auto it = root.find("stripFx");
    if (it == root.end() || !it->is_object()) return false;
    const auto& fx = *it;
    strip.bypass = fx.value("bypass", false);
    if (const auto slots = fx.find("slots"); slots != fx.end() && slots->is_array()) {
        for (const auto& s : *slots) {
            if (!s.is_object()) continue;
            StripFxSlot slot;
            const auto text = [&](const char* key) {
                const auto v = s.find(key);
                return v != s.end() && v->is_string() ? v->get<std::string>() : std::string();
            };
            slot.path = text("path");
            slot.name = text("name");
            if (const auto on = s.find("on"); on != s.end() && on->is_boolean()) slot.on = on->get<bool>();
            slot.state = decodeBase64Lenient(text("state"));
            strip.slots.push_back(std::move(slot));
        }
    }
    return !strip.slots.empty();
}

std::unique_ptr<quillmere::midi::BounceFxStage> StripFx::apply(const StripFx& strip, double sampleRate,
                                                               std::int32_t maxBlock,
                                                               std::vector<std::string>& warnings,
                                                               const OfflineEffectLoader& loader) {
    if (strip.bypass) return nullptr;
    auto stage = std::make_unique<EffectChainStage>();
    for (const auto& slot : strip.slots) {
        if (!slot.on) continue;
        std::string reason;
        std::unique_ptr<OfflineEffect> effect;
        if (slot.path.empty()) reason = "no plug-in file";
        else if (!loader) reason = "effects cannot be loaded here";
        else effect = loader(slot, sampleRate, maxBlock, reason);
        if (!effect) {
            warnings.push_back("VST3 effect " + displayName(slot) + " not applied: " + reason);
            continue;
        }
        stage->latencyFrames += effect->latencySamples();
        stage->effects.push_back(std::move(effect));
    }
    if (stage->effects.empty()) return nullptr;
    return stage;
}

bool isAllowedEffectModule(const std::string& path, const std::vector<std::string>& scanFolders) {
    std::error_code error;
    const fs::path module = fs::weakly_canonical(fs::path(path), error);
    if (error || module.extension() != ".vst3" || !fs::exists(module, error)) return false;
    if (fs::is_symlink(fs::path(path), error)) return false;
    std::vector<fs::path> folders{"/usr/lib/vst3", "/usr/local/lib/vst3"};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') folders.emplace_back(fs::path(home) / ".vst3");
    for (const auto& f : scanFolders) folders.emplace_back(f);
    for (const auto& folder : folders) {
        const fs::path base = fs::weakly_canonical(folder, error);
        if (error) continue;
        const auto rel = module.lexically_relative(base);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
}
