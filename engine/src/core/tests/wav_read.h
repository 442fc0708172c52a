#pragma once
// A whole WAV file read back as float samples with libsndfile, for the tests of the audio tools.

#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace qmtest {

struct WavRead {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved; empty when the file cannot be opened
};

inline WavRead readWav(const std::filesystem::path& path) {
    WavRead r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (f == nullptr) return r;
    r.samples.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

}  // namespace qmtest
