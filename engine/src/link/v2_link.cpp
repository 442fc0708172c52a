#include "link/v2_link.h"

#include "base/qmlog.h"

namespace daw::net {

V2Link::V2Link(std::shared_ptr<V2Transport> transport) : transport_(std::move(transport)) {}

bool V2Link::send(const MessageDescriptor& message, std::vector<std::uint8_t>& buffer, const FrameWriter& writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transport_ || !transport_->isOpen()) return false;
    std::uint32_t& counter = sequences_[message.family < kFamilies ? message.family : 0];
    const std::uint32_t sequence = message.sequenced ? ++counter : 0;
    std::uint64_t bytes = 0;
    const qm_proto_v2::Status status = writer(sequence, bytes);
    if (!status.ok()) {
        if (message.sequenced) --counter;
        qmlog::LogStream(qmlog::Error) << "[v2] cannot encode " << message.name << ": "
                                       << qm_proto_v2::statusName(status.code);
        return false;
    }
    const std::uint16_t flags = buffer.size() >= 4 ? static_cast<std::uint16_t>(buffer[2] | buffer[3] << 8) : 0;
    const bool safety = message.family == 5 || (message.family == 6 && (flags & 2) != 0);
    if (bytes > buffer.size() || !transport_->transmit(std::span(buffer.data(), bytes), safety)) {
        if (message.sequenced) --counter;
        return false;
    }
    if (message.sequenced && message.family >= 1 && message.family <= 9) {
        buffer.resize(bytes);
        history_.push_back({message.family, sequence, std::move(buffer)});
        buffer.clear();
        if (history_.size() > kHistoryLimit) history_.pop_front();
    }
    return true;
}

bool V2Link::sendToyMsg(const qm_proto_v2::ToyMsg& message, std::uint16_t flags) {
    using qm_proto_v2::leb128Size;
    const std::size_t textPart = message.hasText ? 4 + message.textLength + leb128Size(message.textLength) : 4;
    std::vector<std::uint8_t> buffer(qm_proto_v2::kHeaderSize + textPart + message.payloadLength +
                                     leb128Size(message.payloadLength));
    return send(kToyMsg, buffer, [&](std::uint32_t sequence, std::uint64_t& bytes) {
        return qm_proto_v2::encodeToyMsgFrame(message, sequence, flags, buffer.data(), buffer.size(), bytes);
    });
}

bool V2Link::sendRefineRoomTone(const qm_proto_v2::SigRefineRoomTone& message, std::uint16_t flags) {
    using qm_proto_v2::leb128Size;
    std::vector<std::uint8_t> buffer(14 + message.textLength + leb128Size(message.textLength) + message.payloadLength +
                                     leb128Size(message.payloadLength));
    return send(kSigRefineRoomTone, buffer, [&](std::uint32_t sequence, std::uint64_t& bytes) {
        return qm_proto_v2::encodeRefineRoomToneFrame(message, sequence, flags, buffer.data(), buffer.size(), bytes);
    });
}

std::vector<V2Link::SentFrame> V2Link::history() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {history_.begin(), history_.end()};
}

}  // namespace daw::net
