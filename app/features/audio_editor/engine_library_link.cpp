#include "audio_editor/engine_library_link.h"

#include <QFileInfo>

#include <charconv>
#include <vector>

namespace qm::audio_editor {

std::shared_ptr<EngineLibraryLink> EngineLibraryLink::open(const std::string& absolutePath, void* engineHandle) {
    // Only an absolute path: a bare name would be looked up along the loader's search path.
    if (!QFileInfo(QString::fromStdString(absolutePath)).isAbsolute()) return nullptr;
    auto link = std::shared_ptr<EngineLibraryLink>(new EngineLibraryLink());
    link->library_ = std::make_unique<QLibrary>(QString::fromStdString(absolutePath));
    if (!link->library_->load()) return nullptr;
    link->engine_ = engineHandle;
    link->rangeWav_ = reinterpret_cast<RangeWav>(link->library_->resolve("qm_audio_buffer_range_wav"));
    link->zeroCrossing_ = reinterpret_cast<ZeroCrossing>(link->library_->resolve("qm_audio_buffer_zero_crossing"));
    link->spectrogram_ = reinterpret_cast<Spectrogram>(link->library_->resolve("qm_audio_buffer_spectrogram"));
    link->lastError_ = reinterpret_cast<LastError>(link->library_->resolve("qm_engine_last_error"));
    if (!link->rangeWav_ || !link->zeroCrossing_ || !link->spectrogram_ || !link->lastError_) return nullptr;
    return link;
}

std::string EngineLibraryLink::lastError() {
    const char* text = lastError_ ? lastError_(engine_) : nullptr;
    return text ? std::string(text) : std::string();
}

std::optional<std::string> EngineLibraryLink::renderClipRange(const std::string& bufferId, const std::string& path, double sourceStart,
                                                              double sourceEnd, bool reverse) {
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(bufferId.data(), bufferId.data() + bufferId.size(), id);
    if (error != std::errc() || end != bufferId.data() + bufferId.size()) return std::string("Unknown audio source");
    if (rangeWav_(engine_, id, sourceStart, sourceEnd, reverse ? 1u : 0u, path.c_str()) == 0) return std::nullopt;
    auto text = lastError();
    return text.empty() ? std::string("The audio could not be rendered") : text;
}

std::optional<double> EngineLibraryLink::zeroCrossing(std::int64_t bufferId, double sourceSeconds) {
    double found = 0;
    if (zeroCrossing_(engine_, static_cast<std::uint32_t>(bufferId), sourceSeconds, 0.02, &found) != 0) return std::nullopt;
    return found;
}

std::optional<SpectrogramData> EngineLibraryLink::spectrogram(std::int64_t bufferId, double sourceStart, double sourceEnd) {
    // The block is ours and lives only for this call, so it is freed on every way out.
    std::vector<std::uint8_t> block(static_cast<size_t>(kBins) * kMaxColumns);
    std::uint32_t columns = 0;
    if (spectrogram_(engine_, static_cast<std::uint32_t>(bufferId), sourceStart, sourceEnd, kBins, kMaxColumns, block.data(), &columns) != 0)
        return std::nullopt;
    // A column count beyond the block would read past it.
    if (columns == 0 || columns > kMaxColumns) return std::nullopt;
    block.resize(static_cast<size_t>(columns) * kBins);
    return SpectrogramData{std::move(block), static_cast<int>(kBins), static_cast<int>(columns)};
}

}  // namespace qm::audio_editor
