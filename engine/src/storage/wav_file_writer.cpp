#include "storage/wav_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace daw {
namespace {

constexpr std::uint64_t kDataStart = 44;  // a 16-byte format chunk and no metadata

void put16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

std::unique_ptr<WavFileWriter> WavFileWriter::open(const std::filesystem::path& path, const WavDataFormat& format) {
    if (format.channels == 0 || format.bitsPerSample == 0 || format.sampleRate == 0) return nullptr;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return adopt(fd, format);
}

std::unique_ptr<WavFileWriter> WavFileWriter::adopt(int fd, const WavDataFormat& format) {
    std::unique_ptr<WavFileWriter> writer(new WavFileWriter(fd, format));
    if (fd < 0 || format.channels == 0 || format.bitsPerSample == 0 || format.sampleRate == 0) return nullptr;

    const std::uint16_t blockAlign = static_cast<std::uint16_t>(format.channels * format.bitsPerSample / 8);
    unsigned char header[kDataStart];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, format.formatTag);
    put16(header + 22, format.channels);
    put32(header + 24, format.sampleRate);
    put32(header + 28, format.sampleRate * blockAlign);
    put16(header + 32, blockAlign);
    put16(header + 34, format.bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, 0);
    if (!writer->writeAt(0, header, sizeof header)) return nullptr;  // the destructor closes the file
    return writer;
}

WavFileWriter::~WavFileWriter() { close(); }

bool WavFileWriter::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool WavFileWriter::close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool WavFileWriter::writeAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void WavFileWriter::updateSizes() {
    const std::uint64_t padding = dataSize_ & 1u;
    unsigned char field[4];
    put32(field, clamp32(dataSize_ + padding + 36));
    writeAt(4, field, 4);  // a failed field keeps its previous value; the next update repairs it
    put32(field, clamp32(dataSize_));
    writeAt(kDataStart - 4, field, 4);
}

std::uint64_t WavFileWriter::writeFrames(std::uint64_t frameCount, const void* data) {
    if (fd_ < 0 || frameCount == 0 || data == nullptr) return 0;
    const std::uint64_t bytes = frameCount * format_.channels * format_.bitsPerSample / 8;
    if (bytes == 0) return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t written = 0;
    while (written < bytes) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - written, 1u << 30));
        ssize_t n = ::pwrite(fd_, p + written, chunk, static_cast<off_t>(kDataStart + dataSize_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::uint64_t>(n);
        dataSize_ += static_cast<std::uint64_t>(n);
        if (dataSize_ & 1u) {
            // The pad byte keeps the chunk even; the next write overwrites it.
            const unsigned char zero = 0;
            writeAt(kDataStart + dataSize_, &zero, 1);
        }
        updateSizes();
    }
    return written * 8 / format_.bitsPerSample / format_.channels;
}

}  // namespace daw
