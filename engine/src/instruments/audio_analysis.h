#pragma once
// Offline analysis of audio copied out of the engine: spectrogram, time-stretch and pitch shift,
// audio to MIDI, and the transform and decimator they share. Everything here works on private
// sample vectors and holds no engine state.

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace daw {

// At most this many seconds of a source are copied for an analysis.
constexpr double kMaxAnalysisSeconds = 600.0;

// A time range of an audio source, copied for an analysis.
struct AudioRange {
    std::vector<float> interleaved;  // filled only when asked for
    std::vector<float> mono;         // mean of each frame's channels
    std::int32_t channels = 1;
    std::int32_t sampleRate = 48000;
};

// Iterative radix-2 forward transform, unscaled, in float; n must be a power of two.
class Fft {
public:
    explicit Fft(std::int32_t n);
    void transform(std::vector<std::complex<float>>& data) const;
    std::int32_t size() const { return n_; }

private:
    std::int32_t n_;
    std::vector<std::complex<float>> twiddles_;
    std::vector<std::int32_t> bitReverse_;
};

// Means of consecutive blocks of `factor` values; the remainder is dropped. factor <= 1 copies.
std::vector<float> downsampleByAveraging(const std::vector<float>& samples, std::int32_t factor);

struct Spectrogram {
    std::vector<std::uint8_t> bytes;  // column-major: column c, band b at c * bands + b
    std::int32_t columns = 0;
    std::int32_t bands = 0;           // after clamping to 8..512
    double secondsPerColumn = 0.0;
};

// Log-frequency bands from 30 Hz to min(20 kHz, Nyquist), scaled to 80 dB below the loudest cell.
Spectrogram computeSpectrogram(const std::vector<float>& samples, std::int32_t rate, std::int32_t bands,
                               std::int32_t maxColumns);

// WSOLA time stretch of interleaved frames by `ratio` (clamped to 0.25..4); the pitch is kept.
std::vector<float> timeStretch(const std::vector<float>& x, std::int32_t channels, std::int32_t rate, double ratio);
// Pitch shift by `semitones` (clamped to +-24); the length is kept.
std::vector<float> pitchShift(const std::vector<float>& x, std::int32_t channels, std::int32_t rate,
                              double semitones);
// Pitch shift first, then time stretch; neutral values leave the samples as they are.
std::vector<float> renderStretch(std::vector<float> samples, std::int32_t channels, std::int32_t rate, double ratio,
                                 double semitones);

struct TranscribedNote {
    double start = 0.0;     // seconds from the start of the range
    double duration = 0.0;  // seconds
    std::int32_t pitch = 0;
    std::int32_t velocity = 0;
};

// Mode 0 one voice, 2 drums, anything else chords of up to six voices.
std::vector<TranscribedNote> transcribeAudio(std::int32_t mode, const std::vector<float>& samples, double rate,
                                             double sensitivity);
std::vector<TranscribedNote> transcribeOneVoice(const std::vector<float>& samples, double rate, double sensitivity);
std::vector<TranscribedNote> transcribeChords(const std::vector<float>& samples, double rate, double sensitivity,
                                              std::int32_t maxVoices);
std::vector<TranscribedNote> transcribeDrums(const std::vector<float>& samples, double rate, double sensitivity);
// {"notes":[{"d","p","t","v"}...],"sec":...,"sr":...}, compact.
std::string transcriptionJson(const std::vector<TranscribedNote>& notes, double seconds, std::uint32_t sampleRate);

}  // namespace daw
