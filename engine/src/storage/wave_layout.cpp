#include "storage/wave_layout.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace daw {
namespace {

std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool readWaveLayout(const std::filesystem::path& path, WaveLayout& layout) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[12];
    bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, head, 12, 0) == 12 &&
              (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
              std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool rf64 = ok && std::memcmp(head, "RF64", 4) == 0;
    const std::uint64_t fileSize = ok ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t ds64DataSize = 0;
    bool haveFormat = false;
    WaveLayout found;
    std::uint64_t pos = 12;
    while (ok) {
        unsigned char chunk[8];
        if (pos + 8 > fileSize || ::pread(fd, chunk, 8, static_cast<off_t>(pos)) != 8) {
            ok = false;
            break;
        }
        std::uint64_t size = le(chunk + 4, 4);
        if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
            unsigned char ds64[16];
            if (::pread(fd, ds64, 16, static_cast<off_t>(pos + 8)) != 16) ok = false;
            ds64DataSize = le(ds64 + 8, 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[40] = {};
            const std::size_t want = size >= 40 ? 40 : 16;
            if (::pread(fd, fmt, want, static_cast<off_t>(pos + 8)) != static_cast<ssize_t>(want)) ok = false;
            const auto tag = static_cast<std::uint16_t>(le(fmt, 2));
            found.channels = static_cast<std::uint32_t>(le(fmt + 2, 2));
            found.sampleRate = static_cast<std::uint32_t>(le(fmt + 4, 4));
            found.bitsPerSample = static_cast<std::uint16_t>(le(fmt + 14, 2));
            found.ieeeFloat = tag == 3 || (tag == 0xFFFE && want == 40 && le(fmt + 24, 2) == 3);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (rf64 && size == 0xFFFFFFFFu) size = ds64DataSize;
            found.dataOffset = pos + 8;
            const std::uint64_t present = fileSize - found.dataOffset;
            const std::uint64_t bytes = size < present ? size : present;
            const std::uint64_t frameBytes = std::uint64_t(found.channels) * (found.bitsPerSample / 8);
            ok = haveFormat && frameBytes > 0;
            if (ok) found.frames = bytes / frameBytes;
            break;
        }
        pos += 8 + size + (size & 1);
    }
    ::close(fd);
    if (ok) layout = found;
    return ok;
}

}  // namespace daw
