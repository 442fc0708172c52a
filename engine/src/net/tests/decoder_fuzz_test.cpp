// Seeded random and mutated payloads through every decoder, the frame check and the control
// address table, built with AddressSanitizer and UndefinedBehaviorSanitizer. Any read outside
// a payload, overflow or oversized allocation fails the run.

#include "golden_frames.h"
#include "net/control_address_table.h"
#include "net/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

using daw::wire::Bytes;

TEST(DecoderFuzz, RandomAndMutatedPayloadsNeverMisbehave) {
    std::vector<Bytes> seeds;
    for (const auto& v : golden::load(std::string(QM_TESTDATA_DIR) + "/protocol/engine_frames.tsv")) {
        seeds.push_back(v.frame);
    }
    ASSERT_FALSE(seeds.empty());
    std::mt19937_64 rng(0x51EDC0DE);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::uint64_t runs = 0;
    std::uint64_t accepted = 0;
    // At least the minimum whatever the machine's load, then on until the time is up.
    while (runs < 10000 || std::chrono::steady_clock::now() < until) {
        for (int batch = 0; batch < 256; ++batch, ++runs) {
            Bytes frame;
            if (rng() % 2 == 0) {
                // Pure noise with a plausible header.
                frame.resize(5 + rng() % 96);
                for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
            } else {
                // A valid frame with a few bytes changed, cut or grown: length and count fields
                // are where decoders go wrong.
                frame = seeds[rng() % seeds.size()];
                const int edits = 1 + static_cast<int>(rng() % 4);
                for (int e = 0; e < edits && !frame.empty(); ++e) {
                    switch (rng() % 4) {
                        case 0: frame[rng() % frame.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                        case 1: frame[rng() % frame.size()] = static_cast<std::uint8_t>(rng()); break;
                        case 2: frame.resize(rng() % frame.size()); break;
                        case 3: frame.push_back(static_cast<std::uint8_t>(rng())); break;
                    }
                }
            }
            if (frame.size() >= 5 && rng() % 2 == 0) {
                // Make the header agree so that the payload reaches its decoder.
                const auto len = static_cast<std::uint32_t>(frame.size() - 5);
                std::memcpy(frame.data() + 1, &len, 4);
            }
            std::uint8_t type = 0;
            const std::uint8_t* payload = nullptr;
            std::size_t length = 0;
            if (!daw::wire::parseFrame(frame.data(), frame.size(), type, payload, length)) continue;
            ASSERT_LE(payload + length, frame.data() + frame.size());
            // Every decoder sees the payload, not only the one its id names.
            for (int id = 0; id < 256; id += 1 + static_cast<int>(rng() % 16)) {
                accepted += daw::wire::checkInboundPayload(static_cast<std::uint8_t>(id), payload, length);
            }
            accepted += daw::wire::checkInboundPayload(type, payload, length);
        }
        std::string address = "/voice/";
        for (int i = static_cast<int>(rng() % 12); i > 0; --i) address.push_back("/0123456789azdistmodeobject"[rng() % 28]);
        (void)daw::net::ControlAddressTable::toFrame(address, {static_cast<float>(rng() % 3) - 1.0f});
    }
    EXPECT_GT(accepted, 0u);
}

}  // namespace
