// Chunked upload through the engine program's control WebSocket (null audio, loopback): a 64 MiB
// WAV in 128 KiB C2S_UploadAudioChunk frames until its S2C_UploadAudioResult, against a minimal
// WebSocket server of this bench that appends the same frames to a file and answers the last one,
// measured in the same run.

#include "bench_engine.h"
#include "commands/tests/channel_client.h"
#include "host/engine_host.h"
#include "net/messages.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = daw::wire;
using Clock = std::chrono::steady_clock;
using qmtest::ChannelClient;

using qmbench::kToken;
constexpr std::size_t kChunk = 128 * 1024;
constexpr std::size_t kTotal = 64 * 1024 * 1024;
constexpr std::uint8_t kUpload = wire::typeId(wire::MessageType::C2S_UploadAudioChunk);
constexpr std::uint8_t kResult = wire::typeId(wire::MessageType::S2C_UploadAudioResult);

// Appends every frame's bytes to a file; after `frames` frames it answers with one frame.
class AppendServer {
public:
    AppendServer(std::filesystem::path file, std::size_t frames)
        : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, file, frames] {
            try {
                asio::ip::tcp::socket socket = acceptor_.accept();
                socket.set_option(asio::ip::tcp::no_delay(true));
                beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
                ws.read_message_max(64 * 1024 * 1024);
                ws.accept();
                ws.binary(true);
                std::ofstream out(file, std::ios::binary | std::ios::trunc);
                for (std::size_t i = 0; i < frames; ++i) {
                    beast::flat_buffer buffer;
                    ws.read(buffer);
                    out.write(static_cast<const char*>(buffer.data().data()), static_cast<std::streamsize>(buffer.size()));
                }
                out.close();
                const std::vector<std::uint8_t> done = wire::buildFrame(kResult, {});
                ws.write(asio::buffer(done));
                beast::flat_buffer rest;
                ws.read(rest);
            } catch (const std::exception&) {
                // The client went away: the run is over.
            }
        });
    }
    ~AppendServer() { thread_.join(); }
    std::uint16_t port() const { return port_; }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::vector<std::vector<std::uint8_t>> chunkFrames() {
    std::vector<std::uint8_t> wav(kTotal);
    for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const auto count = static_cast<std::uint32_t>(kTotal / kChunk);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::C2S_UploadAudioChunk m;
        m.uploadId = "bench";
        m.name = "bench.wav";
        m.chunkIndex = i;
        m.totalChunks = count;
        m.data.assign(wav.begin() + static_cast<std::ptrdiff_t>(i * kChunk),
                      wav.begin() + static_cast<std::ptrdiff_t>((i + 1) * kChunk));
        frames.push_back(wire::writeUploadAudioChunkPayload(kUpload, m));
    }
    return frames;
}

// Sends the frames and waits for the answer; the elapsed milliseconds, or -1 without an answer.
double timedUpload(ChannelClient& client, const std::vector<std::vector<std::uint8_t>>& frames) {
    const auto start = Clock::now();
    for (const auto& f : frames) client.send(f);
    const auto got = client.takeThrough(kResult, std::chrono::seconds(120));
    if (got.empty() || got.back().type() != kResult) return -1.0;
    return std::chrono::duration<double, std::milli>(got.back().at - start).count();
}

}  // namespace

int main() {
    qmbench::BenchEngine bench;
    if (!bench.start("upload")) return 1;
    engine_host::EngineHost& host = bench.host;
    const auto frames = chunkFrames();
    double engine = -1.0, baseline = -1.0;
    {
        ChannelClient control(bench.controlPort, kToken);
        control.takeThrough(wire::typeId(wire::MessageType::S2C_LivestreamStateChanged));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control.takeAll();
        engine = timedUpload(control, frames);

        AppendServer server(bench.dir / "baseline.bin", frames.size());
        ChannelClient client(server.port(), kToken);
        baseline = timedUpload(client, frames);
    }
    host.stop();
    std::filesystem::remove_all(bench.dir);
    if (engine < 0.0 || baseline <= 0.0) {
        std::fprintf(stderr, "an upload was not answered (engine %.1f ms, baseline %.1f ms)\n", engine, baseline);
        return 1;
    }
    std::printf("upload 64 MiB in 128 KiB chunks: engine %.1f ms, append server %.1f ms\n", engine, baseline);
    std::printf("ratio engine_session_upload_vs_append_server: %.2f\n", engine / baseline);
    return 0;
}
