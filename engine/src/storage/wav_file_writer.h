#pragma once
// The engine's writer for ordinary WAV files (import cache, exports, renders): a RIFF file whose
// header is rewritten after every write, so the file is at every moment complete and declares
// exactly the audio written so far. A crash, a cancelled export or a full disk leaves a playable file.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace daw {

struct WavDataFormat {
    std::uint16_t formatTag = 1;  // 1 integer PCM, 3 IEEE float
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 48000;
    std::uint16_t bitsPerSample = 24;
};

inline constexpr std::uint16_t kWavFormatPcm = 1;
inline constexpr std::uint16_t kWavFormatFloat = 3;

class WavFileWriter {
public:
    // Creates or truncates the file and writes the header of an empty file; null when the file
    // cannot be created or the header cannot be written.
    static std::unique_ptr<WavFileWriter> open(const std::filesystem::path& path, const WavDataFormat& format);
    // The same on an empty file the caller opened for writing; the writer owns the descriptor
    // from here on, also when it returns null.
    static std::unique_ptr<WavFileWriter> adopt(int fd, const WavDataFormat& format);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Appends interleaved frames in the file's format and brings the header up to date; returns the
    // whole frames that reached the file (fewer than asked after a short write).
    std::uint64_t writeFrames(std::uint64_t frameCount, const void* data);
    // Forces the written audio and header to the disk.
    bool sync();
    // Closes the file; false when the system reports an error on close. Called again it does nothing.
    bool close();

    std::uint64_t dataSize() const { return dataSize_; }
    const WavDataFormat& format() const { return format_; }

private:
    WavFileWriter(int fd, const WavDataFormat& format) : fd_(fd), format_(format) {}
    bool writeAt(std::uint64_t offset, const void* bytes, std::size_t count);
    void updateSizes();

    int fd_ = -1;
    WavDataFormat format_;
    std::uint64_t dataSize_ = 0;
};

}  // namespace daw
