#include "storage/foley_program_host.h"

#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace daw {
namespace {

constexpr std::uint32_t kRate = 48000;
const std::string kFileDigest(64, 'a');

std::string sha256Hex(const std::vector<float>& samples) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(samples.data(), samples.size() * 4, digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* hex = "0123456789abcdef";
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

FoleyAssetMetadata metadataFor(const std::string& id, const std::vector<float>& samples, std::uint8_t channels = 1) {
    return FoleyAssetMetadata{id, 1, kFileDigest, sha256Hex(samples), kRate, channels, samples.size() / channels};
}

const std::uint8_t* bytesOf(const std::vector<float>& samples) {
    return reinterpret_cast<const std::uint8_t*>(samples.data());
}

// Uploads a mono asset in the largest chunks; the error of the first failing step.
std::string upload(FoleyProgramHost& host, const std::string& id, const std::vector<float>& samples) {
    bool complete = false;
    std::string error;
    if (!FoleyAssetUpload::begin(host, metadataFor(id, samples), kRate, complete, error)) return error;
    for (std::size_t at = 0; !complete && at < samples.size(); at += 32768) {
        const std::size_t n = std::min<std::size_t>(32768, samples.size() - at);
        if (!FoleyAssetUpload::acceptChunk(host, id, 1, kFileDigest, at, bytesOf(samples) + 4 * at, 4 * n, complete,
                                           error))
            return error;
    }
    return complete ? "" : "incomplete";
}

std::vector<float> ramp(std::size_t frames, float step = 0.001f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(i) * step;
    return out;
}

FoleyProgramRef ref(const std::string& id, std::uint64_t start, std::uint64_t end, std::uint64_t at,
                    std::uint32_t fade = 0, std::uint8_t mode = 0) {
    return FoleyProgramRef{id, 1, kFileDigest, start, end, at, fade, mode, 0, 0};
}

TEST(FoleyAssetUpload, MetadataRules) {
    const std::vector<float> one{0.5f};
    struct Case {
        const char* name;
        FoleyAssetMetadata metadata;
        bool ok;
    };
    auto with = [&](auto change) {
        FoleyAssetMetadata m = metadataFor("a", one);
        change(m);
        return m;
    };
    const Case cases[] = {
        {"uppercase digest", with([](auto& m) { m.fileSha256[3] = 'A'; }), false},
        {"zero revision", with([](auto& m) { m.revision = 0; }), false},
        {"other rate", with([](auto& m) { m.sampleRate = 44100; }), false},
        {"three channels", with([](auto& m) { m.channels = 3; }), false},
        {"32 MiB stereo", with([](auto& m) { m.channels = 2, m.frames = 4194304; }), true},
        {"one frame more", with([](auto& m) { m.channels = 2, m.frames = 4194305; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FoleyProgramHost host;
        bool complete = true;
        std::string error;
        EXPECT_EQ(FoleyAssetUpload::begin(host, c.metadata, kRate, complete, error), c.ok);
        EXPECT_FALSE(complete);
        EXPECT_EQ(error, c.ok ? "" : "Foley asset metadata is invalid or exceeds the host audition limits");
    }
}

TEST(FoleyAssetUpload, ChunksAreCheckedAndVerified) {
    FoleyProgramHost host;
    bool complete = false;
    std::string error;
    const auto pcm = ramp(40000, 0.0001f);
    const auto meta = metadataFor("steps", pcm);
    ASSERT_TRUE(FoleyAssetUpload::begin(host, meta, kRate, complete, error));

    // Too long for one chunk: refused, the upload stays.
    const std::vector<std::uint8_t> big(131073, 0);
    EXPECT_FALSE(FoleyAssetUpload::acceptChunk(host, "steps", 1, kFileDigest, 0, big.data(), big.size(), complete, error));
    EXPECT_EQ(error, "Foley asset chunk does not match the active upload");
    EXPECT_TRUE(host.uploadActive());

    ASSERT_TRUE(FoleyAssetUpload::acceptChunk(host, "steps", 1, kFileDigest, 0, bytesOf(pcm), 80000, complete, error));
    EXPECT_FALSE(complete);
    // The same offset again cancels.
    EXPECT_FALSE(FoleyAssetUpload::acceptChunk(host, "steps", 1, kFileDigest, 0, bytesOf(pcm), 80000, complete, error));
    EXPECT_EQ(error, "Foley asset chunk is out of order or outside the declared asset");
    EXPECT_FALSE(host.uploadActive());

    // Begun again and sent whole, it registers; a second begin needs no chunks.
    EXPECT_EQ(upload(host, "steps", pcm), "");
    EXPECT_EQ(host.assetCount(), 1u);
    EXPECT_EQ(host.registeredBytes(), 160000u);
    ASSERT_TRUE(FoleyAssetUpload::begin(host, meta, kRate, complete, error));
    EXPECT_TRUE(complete);
    auto conflicting = meta;
    conflicting.frames += 1;
    EXPECT_FALSE(FoleyAssetUpload::begin(host, conflicting, kRate, complete, error));
    EXPECT_EQ(error, "Foley asset identity was reused with conflicting PCM metadata");

    // A wrong digest is refused after the last chunk and nothing is registered.
    auto wrong = metadataFor("other", pcm);
    wrong.pcmSha256 = std::string(64, '0');
    ASSERT_TRUE(FoleyAssetUpload::begin(host, wrong, kRate, complete, error));
    EXPECT_FALSE(FoleyAssetUpload::acceptChunk(host, "other", 1, kFileDigest, 0, bytesOf(pcm), 131072, complete, error) &&
                 FoleyAssetUpload::acceptChunk(host, "other", 1, kFileDigest, 32768, bytesOf(pcm) + 131072,
                                               pcm.size() * 4 - 131072, complete, error));
    EXPECT_EQ(error, "Foley PCM hash did not match the declared asset");
    EXPECT_EQ(host.assetCount(), 1u);
}

TEST(FoleyAssetUpload, SampleValues) {
    const std::pair<float, bool> cases[] = {{8.5f, false},
                                            {-8.0f, true},
                                            {std::numeric_limits<float>::quiet_NaN(), false},
                                            {-std::numeric_limits<float>::infinity(), false}};
    for (const auto& [value, ok] : cases) {
        SCOPED_TRACE(value);
        FoleyProgramHost host;
        const std::string error = upload(host, "v", {0.0f, value});
        EXPECT_EQ(error, ok ? "" : "Foley PCM contains an invalid sample");
        EXPECT_EQ(host.assetCount(), ok ? 1u : 0u);
        EXPECT_FALSE(host.uploadActive());
    }
}

TEST(FoleyAssetUpload, TheFiveHundredThirteenthAssetIsRefused) {
    FoleyProgramHost host;
    for (int i = 0; i < 512; ++i) ASSERT_EQ(upload(host, "asset" + std::to_string(i), {0.25f}), "");
    EXPECT_EQ(upload(host, "asset512", {0.25f}), "the host Foley audition asset-count limit was reached");
}

class FoleyAuditionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(upload(host, "ramp", ramp(1000)), ""); }

    // Renders the audition in blocks until it stops playing; the mono output.
    std::vector<float> renderAll(std::uint64_t operation) {
        std::vector<float> out;
        std::vector<float> block(64);
        for (int guard = 0; guard < 10000; ++guard) {
            if (FoleyAudition::status(host, operation).state != FoleyAuditionState::Playing) break;
            std::fill(block.begin(), block.end(), 0.0f);
            float* channels[] = {block.data()};
            const long before = test::threadAllocations();
            FoleyProgram::renderSchedule(host, channels, 1, 64);
            EXPECT_EQ(test::threadAllocations(), before);
            out.insert(out.end(), block.begin(), block.end());
        }
        out.resize(FoleyAudition::status(host, operation).totalFrames);
        return out;
    }

    FoleyProgramHost host;
    std::string error;
};

TEST_F(FoleyAuditionTest, ScheduleChecks) {
    auto looping = ref("ramp", 0, 200, 1);
    looping.loop = 1;
    looping.sustainFrames = 28800000;
    auto zeroFade = ref("ramp", 0, 100, 0, 0, 2);
    struct Case {
        const char* name;
        std::vector<FoleyProgramRef> refs;
        const char* message;
    };
    const Case cases[] = {
        {"overlap beyond the fade", {ref("ramp", 0, 400, 0, 100, 1), ref("ramp", 0, 400, 250)},
         "Foley program crossfade exceeds its configured frame count"},
        {"overlap within the fade", {ref("ramp", 0, 400, 0, 100, 1), ref("ramp", 0, 400, 300)}, ""},
        {"equal power without frames", {zeroFade}, "Foley program schedule contains an invalid frame range"},
        {"past ten minutes", {looping}, "Foley program schedule exceeds the host duration limit"},
        {"beyond the asset", {ref("ramp", 0, 1001, 0)}, "Foley program asset format or range is stale"},
        {"unknown asset", {ref("other", 0, 10, 0)}, "a Foley program asset is not loaded and verified on the host"},
        {"no refs", {}, "Foley program has no playable refs or exceeds the schedule limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FoleySchedule schedule;
        EXPECT_EQ(FoleyProgram::buildSchedule(host, c.refs, kRate, schedule, error), *c.message == '\0');
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(FoleyAuditionTest, LinearCrossfadeThenFinished) {
    ASSERT_TRUE(FoleyAudition::start(host, 7, "task", {ref("ramp", 0, 400, 0, 100, 1), ref("ramp", 500, 900, 300)},
                                     kRate, error))
        << error;
    const auto out = renderAll(7);
    ASSERT_EQ(out.size(), 700u);
    EXPECT_FLOAT_EQ(out[299], 0.299f);
    // Across the overlap: the first fades out linearly from 1 to 0 over 100 frames while the
    // second comes in from 0 to 1.
    for (const int d : {0, 33, 99}) {
        const double x = d / 99.0;
        EXPECT_NEAR(out[300 + d], (300 + d) * 0.001 * (1 - x) + (500 + d) * 0.001 * x, 1e-5) << d;
    }
    EXPECT_FLOAT_EQ(out[699], 0.899f);
    EXPECT_EQ(FoleyAudition::status(host, 7).state, FoleyAuditionState::Finished);
    EXPECT_FALSE(FoleyAudition::stop(host, 7, error));
    EXPECT_EQ(error, "Foley audition is no longer playing");
    const auto old = FoleyAudition::status(host, 6);
    EXPECT_EQ(old.state, FoleyAuditionState::Unknown);
    EXPECT_EQ(old.message, "Foley audition operation is unknown");
}

TEST_F(FoleyAuditionTest, LoopingRampShowsNoJump) {
    auto looping = ref("ramp", 0, 200, 0, 50, 1);
    looping.loop = 1;
    looping.sustainFrames = 800;
    ASSERT_TRUE(FoleyAudition::start(host, 9, "loop", {looping}, kRate, error)) << error;
    const auto out = renderAll(9);
    ASSERT_EQ(out.size(), 800u);
    for (int i = 0; i < 200; ++i) ASSERT_NEAR(out[i], i < 150 ? i * 0.001 : out[i], 1e-6);
    // Each pass plays frames 50..199 and crossfades its last 50 frames into the head 0..49.
    EXPECT_NEAR(out[200], 0.050, 1e-6);
    double largestStep = 0.0;
    for (std::size_t i = 1; i < out.size(); ++i) largestStep = std::max(largestStep, std::fabs(double(out[i]) - out[i - 1]));
    EXPECT_LT(largestStep, 0.005);
    // A stop takes over from playing once.
    ASSERT_TRUE(FoleyAudition::start(host, 10, "loop", {looping}, kRate, error));
    EXPECT_FALSE(FoleyAudition::start(host, 11, "loop", {looping}, kRate, error));
    EXPECT_EQ(error, "another Foley program audition is already active");
    EXPECT_TRUE(FoleyAudition::stop(host, 10, error));
    EXPECT_EQ(FoleyAudition::status(host, 10).state, FoleyAuditionState::Stopped);
}

}  // namespace
}  // namespace daw
