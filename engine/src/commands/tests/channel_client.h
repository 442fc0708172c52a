#pragma once
// A control or telemetry client of the engine program for tests: a WebSocket with a reader
// thread that stamps every frame with its arrival time, so that a test can wait for frames with a
// deadline and measure when they came.

#include "net/wire.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qmtest {

struct ReceivedFrame {
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> bytes;
    std::uint8_t type() const { return bytes.empty() ? 0xFF : bytes[0]; }
    const std::uint8_t* payload() const { return bytes.data() + 5; }
    std::size_t payloadSize() const { return bytes.size() - 5; }
};

class ChannelClient {
public:
    ChannelClient(std::uint16_t port, const std::string& token) : ws_(io_) {
        namespace asio = boost::asio;
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(boost::beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
        // Small frames leave at once, as the app's client sends them.
        boost::beast::get_lowest_layer(ws_).set_option(asio::ip::tcp::no_delay(true));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/?token=" + token);
        ws_.binary(true);
        // One thread runs every read and write, so the stream is never used from two at once.
        readNext();
        io_thread_ = std::thread([this] { io_.run(); });
    }

    ~ChannelClient() {
        boost::asio::post(io_, [this] {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(ws_).shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            boost::beast::get_lowest_layer(ws_).close(ignored);
        });
        io_thread_.join();
    }

    // Queues a frame; frames leave in the order given.
    void send(std::vector<std::uint8_t> frame) {
        boost::asio::post(io_, [this, frame = std::move(frame)]() mutable {
            writes_.push_back(std::move(frame));
            if (writes_.size() == 1) writeNext();
        });
    }

    // Takes frames in arrival order until one of `type` arrives (returned last) or the timeout ends
    // (then the list ends without it).
    std::vector<ReceivedFrame> takeThrough(std::uint8_t type,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return takeUntil([type](const ReceivedFrame& f) { return f.type() == type; }, timeout);
    }

    std::vector<ReceivedFrame> takeUntil(const std::function<bool(const ReceivedFrame&)>& last,
                                         std::chrono::milliseconds timeout) {
        std::vector<ReceivedFrame> taken;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!frames_.empty()) {
                taken.push_back(std::move(frames_.front()));
                frames_.pop_front();
                if (last(taken.back())) return taken;
                continue;
            }
            if (closed_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (frames_.empty()) return taken;
            }
        }
    }

    // Everything that arrived so far.
    std::vector<ReceivedFrame> takeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<ReceivedFrame> taken(std::make_move_iterator(frames_.begin()), std::make_move_iterator(frames_.end()));
        frames_.clear();
        return taken;
    }

private:
    void readNext() {
        ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            if (ec) {
                closed_ = true;
                cv_.notify_all();
                return;
            }
            const auto* data = static_cast<const std::uint8_t*>(buffer_.cdata().data());
            frames_.push_back({now, std::vector<std::uint8_t>(data, data + buffer_.size())});
            buffer_.consume(buffer_.size());
            cv_.notify_all();
            readNext();
        });
    }

    void writeNext() {
        ws_.async_write(boost::asio::buffer(writes_.front()), [this](boost::system::error_code ec, std::size_t) {
            writes_.pop_front();
            if (!ec && !writes_.empty()) writeNext();
        });
    }

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::vector<std::uint8_t>> writes_;  // io thread only
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ReceivedFrame> frames_;
    bool closed_ = false;
    std::thread io_thread_;
};

}  // namespace qmtest
