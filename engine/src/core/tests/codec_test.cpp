#include "core/text_helpers.h"
#include "core/wav_codec.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace daw {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

void appendTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

void appendU16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

Bytes fmtChunk(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
    Bytes b;
    appendTag(b, "fmt ");
    appendU32LE(b, 16);
    appendU16(b, tag);
    appendU16(b, channels);
    appendU32LE(b, 48000);
    appendU32LE(b, 0);  // byte rate and block align are not read
    appendU16(b, 0);
    appendU16(b, bits);
    return b;
}

Bytes dataChunk(std::uint32_t declared, std::size_t actual) {
    Bytes b;
    appendTag(b, "data");
    appendU32LE(b, declared);
    b.resize(b.size() + actual, 0);
    return b;
}

Bytes wav(std::initializer_list<Bytes> chunks, const char* riff = "RIFF") {
    Bytes b;
    appendTag(b, riff);
    appendU32LE(b, 0);
    appendTag(b, "WAVE");
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

TEST(WavCodec, ExactHeaders) {
    const Bytes pcm = encodeWav({0.0f, 0.0f, 0.0f, 0.0f}, 2, 48000, WavPcm16);
    const Bytes expectedPcm = bytesOf({'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0,
                                       4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0});
    ASSERT_EQ(pcm.size(), 52u);
    EXPECT_EQ(Bytes(pcm.begin(), pcm.begin() + 44), expectedPcm);

    const Bytes fl = encodeWav({0.25f}, 1, 44100, WavFloat32);
    const Bytes expectedFloat = bytesOf({'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                         16, 0, 0, 0, 3, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
                                         4, 0, 32, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 0, 0, 0x80, 0x3E});
    EXPECT_EQ(fl, expectedFloat);

    const Bytes ext = encodeWavFloatExtensible({}, 6, 48000, 0x3F);
    const Bytes expectedExt = bytesOf({'R', 'I', 'F', 'F', 60, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       40, 0, 0, 0, 0xFE, 0xFF, 6, 0, 0x80, 0xBB, 0, 0, 0x00, 0x94, 0x11, 0,
                                       24, 0, 32, 0, 22, 0, 32, 0, 0x3F, 0, 0, 0,
                                       0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71,
                                       'd', 'a', 't', 'a', 0, 0, 0, 0});
    EXPECT_EQ(ext, expectedExt);
    EXPECT_EQ(encodeWav({}, 1, 8000, WavPcm24).size(), 44u);
}

TEST(WavCodec, ClippingAndRounding) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::uint64_t clipped = 99;
    const Bytes pcm = encodeWav({0.5f, 1.5f, -2.0f, nan}, 1, 48000, WavPcm16, &clipped);
    EXPECT_EQ(clipped, 2u);
    std::int16_t values[4];
    std::memcpy(values, pcm.data() + 44, sizeof values);
    EXPECT_EQ(values[0], 16384);  // 16383.5 rounds to even
    EXPECT_EQ(values[1], 32767);
    EXPECT_EQ(values[2], -32767);
    EXPECT_EQ(values[3], 0);

    const Bytes fl = encodeWav({0.5f, 1.5f, -2.0f, nan}, 1, 48000, WavFloat32, &clipped);
    EXPECT_EQ(clipped, 0u);
    float floats[4];
    std::memcpy(floats, fl.data() + 44, sizeof floats);
    EXPECT_EQ(floats[1], 1.5f);
    EXPECT_EQ(floats[2], -2.0f);
    EXPECT_TRUE(std::isnan(floats[3]));

    const Bytes p24 = encodeWav({-1.0f, 0.25f}, 1, 48000, WavPcm24);
    EXPECT_EQ(Bytes(p24.begin() + 44, p24.end()), bytesOf({0x01, 0x00, 0x80, 0x00, 0x00, 0x20}));
}

TEST(WavCodec, DecodeErrorsAndEdges) {
    Bytes listOdd;
    appendTag(listOdd, "LIST");
    appendU32LE(listOdd, 3);
    listOdd.insert(listOdd.end(), {1, 2, 3, 0});  // with its pad byte
    Bytes stereo16 = dataChunk(4, 4);
    stereo16[8] = 0x00;
    stereo16[9] = 0x80;  // -32768
    stereo16[10] = 0xFF;
    stereo16[11] = 0x7F;  // 32767

    struct Case {
        const char* name;
        Bytes input;
        const char* error;  // empty: decodes
    };
    const Case cases[] = {
        {"too short", bytesOf({'R', 'I', 'F', 'F'}), "not a RIFF/WAVE file"},
        {"RF64", wav({fmtChunk(1, 1, 16), dataChunk(2, 2)}, "RF64"), "not a RIFF/WAVE file"},
        {"data before fmt", wav({dataChunk(2, 2), fmtChunk(1, 1, 16)}), "data chunk before fmt chunk"},
        {"truncated data", wav({fmtChunk(1, 1, 16), dataChunk(10, 4)}), "data chunk is truncated"},
        {"8-bit PCM", wav({fmtChunk(1, 1, 8), dataChunk(2, 2)}), "unsupported sample format"},
        {"32-bit PCM", wav({fmtChunk(1, 1, 32), dataChunk(4, 4)}), "unsupported sample format"},
        {"extensible", encodeWavFloatExtensible({0.5f, 0.5f, 0.5f, 0.5f}, 4, 48000, 0), "unsupported sample format"},
        {"no channels", wav({fmtChunk(1, 0, 16), dataChunk(2, 2)}), "no channels"},
        {"stereo 16-bit of 6 bytes", wav({fmtChunk(1, 2, 16), dataChunk(6, 6)}),
         "data size is not a whole number of frames"},
        {"no data chunk", wav({fmtChunk(1, 1, 16)}), "no data chunk"},
        {"fmt cut short is skipped", wav({bytesOf({'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0})}), "no data chunk"},
        {"odd LIST before fmt, bytes after data", wav({listOdd, fmtChunk(1, 2, 16), stereo16, dataChunk(2, 2)}), ""},
        {"empty data", wav({fmtChunk(1, 2, 16), dataChunk(0, 0)}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedWav d = decodeWav(c.input);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.ok, std::string(c.error).empty());
    }
    const DecodedWav d = decodeWav(wav({listOdd, fmtChunk(1, 2, 16), stereo16}));
    ASSERT_EQ(d.samples.size(), 2u);
    EXPECT_NEAR(d.samples[0], -1.00003f, 1e-5);
    EXPECT_EQ(d.samples[1], 1.0f);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate, 48000u);

    const DecodedWav bad = decodeWav(wav({fmtChunk(1, 1, 8), dataChunk(2, 2)}));
    EXPECT_EQ(bad.bitsPerSample, 8);  // what was read stays

    Bytes d24 = dataChunk(3, 3);
    d24[10] = 0x80;  // 0x800000
    const DecodedWav low = decodeWav(wav({fmtChunk(1, 1, 24), d24}));
    ASSERT_TRUE(low.ok);
    EXPECT_NEAR(low.samples[0], -1.00000012f, 1e-7);
}

// Reads a WAV image through libsndfile's virtual I/O.
struct MemoryFile {
    const Bytes* bytes;
    sf_count_t pos = 0;
};

std::vector<float> readWithSndfile(const Bytes& bytes, SF_INFO& info) {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->bytes->size()); };
    io.seek = [](sf_count_t offset, int whence, void* u) -> sf_count_t {
        auto* f = static_cast<MemoryFile*>(u);
        const auto size = static_cast<sf_count_t>(f->bytes->size());
        f->pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->pos + offset : size + offset;
        return f->pos;
    };
    io.read = [](void* ptr, sf_count_t count, void* u) -> sf_count_t {
        auto* f = static_cast<MemoryFile*>(u);
        const auto size = static_cast<sf_count_t>(f->bytes->size());
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->pos));
        std::memcpy(ptr, f->bytes->data() + f->pos, static_cast<std::size_t>(n));
        f->pos += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* u) -> sf_count_t { return static_cast<MemoryFile*>(u)->pos; };
    MemoryFile file{&bytes};
    info = SF_INFO{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (sf == nullptr) return {};
    std::vector<float> out(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(sf, out.data(), info.frames);
    sf_close(sf);
    return out;
}

TEST(WavCodec, LibsndfileReadsWhatWeWrite) {
    const std::vector<float> samples{0.0f, 0.5f, -0.25f, 1.0f, -1.0f, 0.125f};
    struct Case {
        std::int32_t format;
        int subtype;
        float tolerance;
    };
    for (const Case c : {Case{WavPcm16, SF_FORMAT_PCM_16, 1e-4f}, Case{WavPcm24, SF_FORMAT_PCM_24, 1e-6f},
                         Case{WavFloat32, SF_FORMAT_FLOAT, 0.0f}}) {
        SCOPED_TRACE(c.format);
        SF_INFO info;
        const auto read = readWithSndfile(encodeWav(samples, 2, 44100, c.format), info);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        ASSERT_EQ(read.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(read[i], samples[i], c.tolerance) << i;
        const DecodedWav ours = decodeWav(encodeWav(samples, 2, 44100, c.format));
        ASSERT_TRUE(ours.ok);
        for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(ours.samples[i], samples[i], c.tolerance) << i;
    }
    SF_INFO info;
    const auto ext = readWithSndfile(encodeWavFloatExtensible(samples, 6, 48000, 0x3F), info);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(ext, samples);
}

TEST(TextHelpers, PunctuationOnlyAndTrim) {
    const std::pair<std::string, bool> punctuation[] = {
        {"", false},          {" \t\r\n", false},      {"?!", true},       {" , ", true},
        {"\v.\f", true},      {"a,", false},           {"-1", false},      {std::string("!\0", 2), false},
        {"\x01!", false},     {"\xC2\xBF", false},     {"\xE2\x80\xA6", false}, {"!\xC2\xA0", false},
    };
    for (const auto& [text, expected] : punctuation) EXPECT_EQ(isPunctuationOnly(text), expected) << text;

    const std::pair<std::string, std::string> trims[] = {
        {"  a b  ", "a b"}, {"\t\r\n\t", ""}, {"x", "x"}, {"", ""},
        {"\va\f", "\va\f"}, {" a\xC2\xA0", "a\xC2\xA0"},
    };
    for (const auto& [text, expected] : trims) EXPECT_EQ(trimWhitespace(text), expected) << text;
}

}  // namespace
}  // namespace daw
