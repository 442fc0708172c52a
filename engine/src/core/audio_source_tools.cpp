#include "core/audio_source_tools.h"

#include "storage/wav_file_writer.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace daw {

namespace {

// A source without channels or without a rate counts as missing.
bool usableSource(const SampleEntry* entry) { return entry != nullptr && entry->channels >= 1 && entry->sampleRate > 0; }

}  // namespace

bool readAudioSourceRange(const SampleLibrary& library, std::uint32_t bufferId, double startSeconds,
                          double endSeconds, bool withInterleaved, AudioRange& out, std::string& error) {
    const SampleEntry* entry = library.find(bufferId);
    if (!usableSource(entry)) {
        error = "unknown audio source";
        return false;
    }
    const double rate = entry->sampleRate;
    const std::uint64_t total = entry->frames();
    const double startFrames = std::max(startSeconds, 0.0) * rate;
    std::uint64_t start = std::isfinite(startFrames) ? static_cast<std::uint64_t>(startFrames) : total;
    start = std::min(start, total);
    std::uint64_t end = total;
    if (endSeconds > startSeconds) {
        const double endFrames = endSeconds * rate;
        if (std::isfinite(endFrames)) end = std::min(end, static_cast<std::uint64_t>(std::max(endFrames, 0.0)));
    }
    end = std::min(end, start + static_cast<std::uint64_t>(rate * kMaxAnalysisSeconds));
    if (end <= start + 16) {
        error = "nothing in that range";
        return false;
    }
    const auto channels = entry->channels;
    const std::uint64_t frames = end - start;
    out.channels = channels;
    out.sampleRate = static_cast<std::int32_t>(entry->sampleRate);
    out.mono.assign(frames, 0.0f);
    if (withInterleaved) out.interleaved.assign(frames * static_cast<std::uint64_t>(channels), 0.0f);
    else out.interleaved.clear();
    for (std::uint64_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::int32_t c = 0; c < channels; ++c) {
            const float v = sampleAt(*entry, start + f, c);
            sum += v;
            if (withInterleaved) out.interleaved[f * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)] = v;
        }
        out.mono[f] = sum / static_cast<float>(channels);
    }
    return true;
}

AudioWriteResult writeFloatWav(const std::filesystem::path& path, const std::vector<float>& interleaved,
                               std::int32_t channels, std::uint32_t sampleRate) {
    namespace fs = std::filesystem;
    const auto C = static_cast<std::size_t>(std::max(1, channels));
    const std::uint64_t frames = interleaved.size() / C;
    fs::path temporary = path;
    temporary += ".partial";
    WavDataFormat format;
    format.formatTag = kWavFormatFloat;
    format.channels = static_cast<std::uint16_t>(C);
    format.sampleRate = sampleRate;
    format.bitsPerSample = 32;
    auto writer = WavFileWriter::open(temporary, format);
    std::error_code ec;
    if (!writer) {
        fs::remove(temporary, ec);
        return {-7, "cannot write the audio file"};
    }
    const std::uint64_t written = writer->writeFrames(frames, interleaved.data());
    const bool closed = writer->close();
    writer.reset();
    if (written < frames || !closed) {
        fs::remove(temporary, ec);
        return {-7, "the audio file could not be written completely"};
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return {-7, "cannot write the audio file"};
    }
    return {};
}

AudioWriteResult writeAudioRange(const SampleLibrary& library, std::uint32_t bufferId, double startSeconds,
                                 double endSeconds, bool reverse, const std::filesystem::path& path) {
    const SampleEntry* entry = library.find(bufferId);
    if (!usableSource(entry)) return {-1, "unknown audio source"};
    const double rate = entry->sampleRate;
    const std::uint64_t total = entry->frames();
    auto frameAt = [&](double seconds) {
        const double v = rate * seconds;
        return std::min(v >= 1.8446744073709552e19 ? total : static_cast<std::uint64_t>(v), total);
    };
    const std::uint64_t s = frameAt(startSeconds);
    const std::uint64_t e = frameAt(endSeconds);
    if (e <= s + 1) return {-1, "nothing in that range"};
    const std::uint64_t n = e - s;
    const auto C = static_cast<std::uint64_t>(entry->channels);
    std::vector<float> out(n * C, 0.0f);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t frame = reverse ? e - 1 - i : s + i;
        for (std::uint64_t c = 0; c < C; ++c) out[i * C + c] = sampleAt(*entry, frame, static_cast<std::int32_t>(c));
    }
    return writeFloatWav(path, out, entry->channels, entry->sampleRate);
}

bool findZeroCrossing(const SampleLibrary& library, std::uint32_t bufferId, double timeSeconds,
                      double windowSeconds, double& out, std::string& error) {
    const SampleEntry* entry = library.find(bufferId);
    if (!usableSource(entry)) {
        error = "unknown audio source";
        return false;
    }
    const double rate = entry->sampleRate;
    const auto F = static_cast<std::int64_t>(entry->frames());
    const std::int64_t hi = std::max<std::int64_t>(F - 1, 0);
    const double centre = std::round(rate * timeSeconds);
    const std::int64_t c =
        std::isnan(centre) ? 0 : static_cast<std::int64_t>(std::clamp(centre, 0.0, static_cast<double>(hi)));
    double w = windowSeconds >= 0.0005 ? windowSeconds : 0.0005;
    w = std::min(w, 0.25);
    const std::int64_t R = std::max<std::int64_t>(std::llround(rate * w), 1);
    auto mono = [&](std::int64_t frame) {
        float sum = 0.0f;
        for (std::int32_t ch = 0; ch < entry->channels; ++ch) sum += sampleAt(*entry, static_cast<std::uint64_t>(frame), ch);
        return sum / static_cast<float>(entry->channels);
    };
    auto test = [&](std::int64_t o) {
        if (o < 0 || o + 1 >= F) return false;
        float a = mono(o);
        if (std::isnan(a)) a = 0.0f;
        const float b = mono(o + 1);
        if (a != 0.0f && (a < 0.0f) == (b < 0.0f)) return false;
        float f = 0.0f;
        if (a != 0.0f && b - a != 0.0f) f = std::clamp(-a / (b - a), 0.0f, 1.0f);
        out = (static_cast<double>(o) + f) / rate;
        return true;
    };
    for (std::int64_t d = 0; d <= R; ++d) {
        if (test(c - d)) return true;
        if (d > 0 && test(c + d)) return true;
    }
    return true;
}

}  // namespace daw
