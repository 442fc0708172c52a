#pragma once
// The audio editor's analysis through an engine library loaded into the app's own process: WAV
// renders of buffer ranges (reversed on request), zero crossings and spectrograms. The studio
// runs its engine as a separate program and loads no such library; the link is for an engine
// library at a known absolute path.

#include "audio_editor/audio_edit_controller.h"

#include <QLibrary>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qm::audio_editor {

class EngineLibraryLink : public AudioEditLink {
public:
    static constexpr std::uint32_t kBins = 160;
    static constexpr std::uint32_t kMaxColumns = 1600;

    // None unless the path is absolute and the library exports all four functions.
    static std::shared_ptr<EngineLibraryLink> open(const std::string& absolutePath, void* engineHandle);

    std::optional<std::string> renderClipRange(const std::string& bufferId, const std::string& path, double sourceStart, double sourceEnd,
                                               bool reverse) override;
    std::optional<double> zeroCrossing(std::int64_t bufferId, double sourceSeconds) override;
    std::optional<SpectrogramData> spectrogram(std::int64_t bufferId, double sourceStart, double sourceEnd) override;
    std::string lastError() override;

private:
    using RangeWav = int (*)(void*, std::uint32_t, double, double, std::uint32_t, const char*);
    using ZeroCrossing = int (*)(void*, std::uint32_t, double, double, double*);
    using Spectrogram = int (*)(void*, std::uint32_t, double, double, std::uint32_t, std::uint32_t, std::uint8_t*, std::uint32_t*);
    using LastError = const char* (*)(void*);

    std::unique_ptr<QLibrary> library_;
    void* engine_ = nullptr;
    RangeWav rangeWav_ = nullptr;
    ZeroCrossing zeroCrossing_ = nullptr;
    Spectrogram spectrogram_ = nullptr;
    LastError lastError_ = nullptr;
};

}  // namespace qm::audio_editor
