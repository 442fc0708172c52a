#include "timeline_panel/audio_probe.h"

#include <array>
#include <cctype>
#include <cstring>

namespace qm::timeline_panel {

std::string fileExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string out(name.substr(dot));
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isWavOrMp3Name(std::string_view name) {
    const auto ext = fileExtension(name);
    return ext == ".wav" || ext == ".mp3";
}

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool tagAt(const std::vector<std::uint8_t>& b, std::size_t at, const char* tag) {
    for (std::size_t i = 0; i < 4; ++i)
        if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    return true;
}

// kbit/s by bitrate index; MPEG-1 layers I, II, III, then MPEG-2/2.5 layer I and layers II/III.
constexpr std::array<std::array<int, 16>, 5> kBitrates{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
}};

}  // namespace

double wavDurationSeconds(const std::vector<std::uint8_t>& b) {
    const std::size_t n = b.size();
    if (n < 12 || !tagAt(b, 0, "RIFF") || !tagAt(b, 8, "WAVE")) return 0.0;
    std::uint32_t byteRate = 0;
    std::size_t offset = 12;
    while (offset + 8 <= n) {
        const std::uint32_t size = le32(b, offset + 4);
        if (tagAt(b, offset, "fmt ") && offset + 24 <= n) byteRate = le32(b, offset + 16);
        if (tagAt(b, offset, "data")) {
            const std::size_t available = n - offset - 8;
            const std::size_t data = size != 0 && size != 0xFFFFFFFFu && size <= available ? size : available;
            return byteRate != 0 ? static_cast<double>(data) / byteRate : 0.0;
        }
        offset += 8 + static_cast<std::size_t>(size) + (size % 2);
    }
    return 0.0;
}

double mp3DurationSeconds(const std::vector<std::uint8_t>& b) {
    const std::size_t n = b.size();
    std::size_t pos = 0;
    if (n >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
        const std::size_t size = (static_cast<std::size_t>(b[6] & 0x7F) << 21) | (static_cast<std::size_t>(b[7] & 0x7F) << 14) |
                                 (static_cast<std::size_t>(b[8] & 0x7F) << 7) | static_cast<std::size_t>(b[9] & 0x7F);
        pos = 10 + size + ((b[5] & 0x10) ? 10 : 0);
    }
    long frames = 0;
    double total = 0.0;
    while (pos + 4 <= n) {
        const std::uint8_t b1 = b[pos + 1], b2 = b[pos + 2];
        if (b[pos] != 0xFF || (b1 & 0xE0) != 0xE0) {
            // Straight on to the next 0xFF: a file without frames costs one memchr pass.
            const void* next = std::memchr(b.data() + pos + 1, 0xFF, n - pos - 1);
            pos = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - b.data()) : n;
            continue;
        }
        const int version = (b1 >> 3) & 3;
        const int layerBits = (b1 >> 1) & 3;
        const int bitrateIndex = b2 >> 4;
        const int rateIndex = (b2 >> 2) & 3;
        const int padding = (b2 >> 1) & 1;
        if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
            ++pos;
            continue;
        }
        const bool mpeg1 = version == 3;
        const int layer = 4 - layerBits;  // 1, 2 or 3
        const int sampleRate = std::array<int, 3>{44100, 48000, 32000}[static_cast<std::size_t>(rateIndex)] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
        const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
        const long bitrate = kBitrates[static_cast<std::size_t>(table)][static_cast<std::size_t>(bitrateIndex)];
        const int samples = layer == 1 ? 384 : (layer == 2 || mpeg1) ? 1152 : 576;
        long length = 0;
        if (layer == 1) length = (bitrate * 12000 / sampleRate + padding) * 4;
        else length = bitrate * ((layer == 3 && !mpeg1) ? 72 : 144) * 1000 / sampleRate + padding;
        if (length < 4) {
            ++pos;
            continue;
        }
        ++frames;
        total += static_cast<double>(samples) / sampleRate;
        pos += static_cast<std::size_t>(length);
    }
    return frames > 0 ? total : 0.0;
}

double probeAudioDurationSeconds(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    const auto ext = fileExtension(name);
    if (ext == ".wav") return wavDurationSeconds(bytes);
    if (ext == ".mp3") return mp3DurationSeconds(bytes);
    const double wav = wavDurationSeconds(bytes);
    return wav > 0 ? wav : mp3DurationSeconds(bytes);
}

}  // namespace qm::timeline_panel
