#pragma once
// An encrypted HLS stream made by sox and ffmpeg in a temporary folder and served from a
// loopback server: playlists and segments under /streams/s1/, the key under /keys/ behind a token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopback_server.h"

namespace qm_hls::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class EncryptedStream {
 public:
  static constexpr const char* kKey = "0123456789ABCDEF";
  static constexpr const char* kToken = "token=s3cret";

  EncryptedStream() {
    dir_ = std::filesystem::temp_directory_path() /
           ("qm_hls_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "key.bin", std::ios::binary) << kKey;
    std::ofstream(dir_ / "key.info") << "/keys/k1\n" << (dir_ / "key.bin").string() << "\n";
    const std::string d = dir_.string();
    const std::string commands = "sox -n -r 48000 -c 2 " + d + "/tone.wav synth 6 sine 1000 vol -6dB && " +
                                 "ffmpeg -nostdin -loglevel error -y -i " + d + "/tone.wav -c:a aac -b:a 128k " +
                                 "-f hls -hls_time 2 -hls_playlist_type vod -hls_key_info_file " + d +
                                 "/key.info -hls_segment_filename " + d + "/seg%d.ts " + d + "/stream_live.m3u8";
    ok = std::system(commands.c_str()) == 0;
    server.server.Get(R"(/streams/s1/([a-z0-9_]+\.(m3u8|ts)))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto path = dir_ / std::string(req.matches[1]);
      if (!std::filesystem::exists(path)) {
        res.status = 404;
        return;
      }
      res.set_content(readFile(path), "application/octet-stream");
    });
    server.server.Get("/keys/k1", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.target.find(kToken) == std::string::npos) {
        res.status = 403;
        return;
      }
      ++keyRequests;
      res.set_content(kKey, "application/octet-stream");
    });
    server.start();
  }
  ~EncryptedStream() {
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string url() const { return server.base() + "/streams/s1/stream_live.m3u8"; }
  std::string playlist() const { return readFile(dir_ / "stream_live.m3u8"); }

  bool ok = false;
  std::atomic<int> keyRequests{0};
  LoopbackServer server;

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path dir_;
};

}  // namespace qm_hls::test
