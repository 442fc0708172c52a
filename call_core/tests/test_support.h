// Fixtures and measures shared by the call core tests: speech made with espeak-ng and sox,
// record parsing, Opus decoding and simple signal measures.
#pragma once

#include <opus/opus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qm::callcore::test {

inline std::filesystem::path scratchDir() {
  auto dir = std::filesystem::temp_directory_path() / ("qm_call_core_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::vector<int16_t> readRaw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Spoken English at 48 kHz mono, padded or cut to the given length.
inline std::vector<int16_t> speech48k(double seconds, const std::string& words) {
  const auto dir = scratchDir();
  const auto wav = dir / "speech.wav";
  const auto raw = dir / "speech.raw";
  const std::string make = "espeak-ng -s 150 -w '" + wav.string() + "' '" + words + "' && sox '" + wav.string() +
                           "' -r 48000 -c 1 -b 16 -e signed-integer '" + raw.string() + "' gain -n -3";
  if (std::system(make.c_str()) != 0) return {};
  auto samples = readRaw(raw);
  samples.resize(static_cast<size_t>(seconds * 48000), 0);
  return samples;
}

struct V2Record {
  uint64_t sequence;
  uint64_t position;
  uint8_t voiceState, flags, format, channels;
  std::vector<uint8_t> packet;
};

inline std::vector<V2Record> parseV2(const uint8_t* data, int32_t bytes) {
  std::vector<V2Record> out;
  int32_t at = 0;
  while (at + 24 <= bytes) {
    uint32_t size;
    std::memcpy(&size, data + at, 4);
    V2Record r;
    std::memcpy(&r.sequence, data + at + 4, 8);
    std::memcpy(&r.position, data + at + 12, 8);
    r.voiceState = data[at + 20];
    r.flags = data[at + 21];
    r.format = data[at + 22];
    r.channels = data[at + 23];
    r.packet.assign(data + at + 24, data + at + 4 + size);
    out.push_back(std::move(r));
    at += 4 + static_cast<int32_t>(size);
  }
  return out;
}

inline std::vector<std::vector<uint8_t>> parseV1(const uint8_t* data, int32_t bytes) {
  std::vector<std::vector<uint8_t>> out;
  int32_t at = 0;
  while (at + 4 <= bytes) {
    uint32_t n;
    std::memcpy(&n, data + at, 4);
    out.emplace_back(data + at + 4, data + at + 4 + n);
    at += 4 + static_cast<int32_t>(n);
  }
  return out;
}

// Polls until done() holds or a generous deadline passes; true when it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline std::vector<float> decodeAll(const std::vector<std::vector<uint8_t>>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  std::vector<float> out;
  std::vector<float> frame(5760);
  for (const auto& p : packets) {
    const int n = opus_decode_float(decoder, p.data(), static_cast<opus_int32>(p.size()), frame.data(), 5760, 0);
    if (n > 0) out.insert(out.end(), frame.begin(), frame.begin() + n);
  }
  opus_decoder_destroy(decoder);
  return out;
}

// The bare libopus encoder the core must match: the same eleven requests, complexity 10.
inline OpusEncoder* bareEncoder(int32_t bitrate) {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(e, OPUS_SET_VBR(1));
  opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(e, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(e, OPUS_SET_LSB_DEPTH(24));
  opus_encoder_ctl(e, OPUS_SET_DTX(0));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  return e;
}

inline double rmsDb(const float* x, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(n) + 1e-20);
}

// Frequency from interpolated rising zero crossings.
inline double zeroCrossingHz(const float* x, size_t n, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = 1; i < n; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      else ++crossings;
      last = t;
    }
  }
  if (crossings == 0) return 0.0;
  return crossings * rate / (last - first);
}

// Signal-to-noise ratio of a decoded stream against its source, aligned by the codec delay.
inline double snrDb(const std::vector<int16_t>& source, const std::vector<float>& decoded, size_t delay) {
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i + delay < decoded.size() && i < source.size(); ++i) {
    const double s = source[i] / 32768.0;
    const double d = decoded[i + delay] - s;
    signal += s * s;
    noise += d * d;
  }
  return 10.0 * std::log10(signal / (noise + 1e-20));
}

// Opus packets of 20 ms made by a plain libopus encoder (interleaved input for two channels).
inline std::vector<std::vector<uint8_t>> encodeOpus(const std::vector<int16_t>& pcm, int channels, int32_t bitrate,
                                                    bool constantRate = false) {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(e, OPUS_SET_VBR(constantRate ? 0 : 1));
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> packet(1275);
  for (size_t at = 0; at + 960 * channels <= pcm.size(); at += 960 * static_cast<size_t>(channels)) {
    const int n = opus_encode(e, pcm.data() + at, 960, packet.data(), 1275);
    if (n > 0) out.emplace_back(packet.begin(), packet.begin() + n);
  }
  opus_encoder_destroy(e);
  return out;
}

// A batch of frame records: a u32 little-endian length before each payload.
inline std::vector<uint8_t> frameRecords(const std::vector<std::vector<uint8_t>>& packets, size_t first = 0,
                                         size_t count = SIZE_MAX) {
  std::vector<uint8_t> out;
  for (size_t i = first; i < packets.size() && i < first + count; ++i) {
    const auto n = static_cast<uint32_t>(packets[i].size());
    const auto* b = reinterpret_cast<const uint8_t*>(&n);
    out.insert(out.end(), b, b + 4);
    out.insert(out.end(), packets[i].begin(), packets[i].end());
  }
  return out;
}

// The plain libopus decode of the same packets, 16-bit.
inline std::vector<int16_t> decodeAll16(const std::vector<std::vector<uint8_t>>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  std::vector<int16_t> out, frame(5760);
  for (const auto& p : packets) {
    const int n = opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), frame.data(), 5760, 0);
    if (n > 0) out.insert(out.end(), frame.begin(), frame.begin() + n);
  }
  opus_decoder_destroy(decoder);
  return out;
}

inline std::vector<int16_t> noise16(size_t n, int amplitude, unsigned seed = 7) {
  std::vector<int16_t> out(n);
  uint32_t state = seed;
  for (auto& v : out) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % amplitude);
  }
  return out;
}

// Whisper records: sequence, sender time and reserved big-endian, then kind, codec, channels
// and flags before the payload.
struct Packet {
  uint64_t sequence;
  std::vector<uint8_t> payload;
  uint8_t codec = 1;
  uint8_t kind = 1;
  uint8_t channels = 1;
};

std::vector<uint8_t> whisperRecords(const std::vector<Packet>& packets) {
  std::vector<uint8_t> out;
  for (const Packet& p : packets) {
    const auto length = static_cast<uint32_t>(28 + p.payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    const uint64_t be[3] = {p.sequence, p.sequence * 960, 0};
    for (uint64_t v : be)
      for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    out.insert(out.end(), {p.kind, p.codec, p.channels, 0});
    out.insert(out.end(), p.payload.begin(), p.payload.end());
  }
  return out;
}

// 960 PCM samples of one value: the packet is recognisable in the slot's audio.
Packet pcmPacket(uint64_t sequence, float value) {
  Packet p{sequence, std::vector<uint8_t>(960 * 4)};
  p.codec = 3;
  for (size_t i = 0; i < 960; ++i) std::memcpy(p.payload.data() + 4 * i, &value, 4);
  return p;
}

}  // namespace qm::callcore::test
