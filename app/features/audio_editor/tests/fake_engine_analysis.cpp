// A fake engine library for the audio editor's tests: the four analysis exports over one
// pretend engine. Buffer 13 fails with an error text; buffer 666 reports too many columns.

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
std::string lastError;
}

extern "C" {

__attribute__((visibility("default"))) const char* qm_engine_last_error(void*) { return lastError.c_str(); }

__attribute__((visibility("default"))) int qm_audio_buffer_range_wav(void*, std::uint32_t bufferId, double start, double end, std::uint32_t flags,
                                                                     const char* path) {
    if (bufferId == 13) {
        lastError = "buffer 13 is not loaded";
        return 1;
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::fprintf(f, "RIFF %u %.6f %.6f %u", bufferId, start, end, flags);
    std::fclose(f);
    return 0;
}

__attribute__((visibility("default"))) int qm_audio_buffer_zero_crossing(void*, std::uint32_t bufferId, double seconds, double range,
                                                                         double* out) {
    if (bufferId == 13) return 1;
    *out = seconds + range / 4;
    return 0;
}

__attribute__((visibility("default"))) int qm_audio_buffer_spectrogram(void*, std::uint32_t bufferId, double, double, std::uint32_t bins,
                                                                       std::uint32_t maxColumns, std::uint8_t* out, std::uint32_t* columns) {
    if (bufferId == 13) {
        lastError = "buffer 13 is not loaded";
        return 1;
    }
    if (bufferId == 666) {
        *columns = maxColumns + 400;
        return 0;
    }
    *columns = 64;
    for (std::uint32_t c = 0; c < *columns; ++c)
        for (std::uint32_t b = 0; b < bins; ++b) out[c * bins + b] = static_cast<std::uint8_t>(b * 255 / (bins - 1));
    return 0;
}
}
