// The engine's own transcriber: the render step's feed hook reaches it and an export gets its
// transcript, with the process-wide model host ready.

#include "core/daw_engine.h"
#include "stt/stt_export.h"
#include "stt/stt_live.h"
#include "stt/tests/stt_test_support.h"
#include "core/tests/engine_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace daw {
namespace {

// The process-wide model host with a test decoder loaded.
bool modelHostReady() {
    auto decoder = std::make_shared<SlotDecoder>();
    SttHost::instance().startLoad("/models/engine-test", [decoder](const std::string&, int) {
        return stt_host::LoadResult{decoder, false, {}};
    });
    return SttHost::instance().waitForDecoder(60000) != nullptr;
}

TEST(EngineSpeech, TheFeedHookReachesTheTranscriberAndExportsGetATranscript) {
    ASSERT_TRUE(modelHostReady());

    DawEngine engine(false);
    EXPECT_FALSE(engine.startTranscription(88200));
    ASSERT_TRUE(engine.startTranscription(48000));
    std::vector<float> block(256);
    for (int b = 0; b < 48000 * 2 / 256; ++b) {
        const float level = b < 48000 / 256 ? 0.3f : 0.0f;  // 1 s of tone, then silence
        for (int i = 0; i < 256; ++i) block[i] = level * static_cast<float>(std::sin(0.0576 * (b * 256 + i)));
        engine.feedTranscriber(block.data(), 256, 0, 0, 0, b * 256 / 48000.0);
    }
    SttPhrase phrase;
    ASSERT_TRUE(engine.transcriber().waitPhrase(phrase, 60000));
    EXPECT_EQ(phrase.isFinal, 1);
    EXPECT_FALSE(phrase.text.empty());
    engine.stopTranscription();

    std::vector<float> audio(16000 * 3, 0.0f);
    std::fill_n(audio.begin(), 16000, 0.02f);
    std::vector<SttSegment> segments;
    engine.transcribeExport(audio.data(), audio.size(), 16000, segments, nullptr);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "w20 w20");
}

// The switch is followed at the audio start and at once while audio runs; every stop ends the
// live transcription.
TEST(EngineSpeech, TheTranscriptionSwitchFollowsTheAudio) {
    ASSERT_TRUE(modelHostReady());

    DawEngine engine(true);
    engine.setTranscriptionEnabled(true);
    EXPECT_FALSE(engine.transcriber().running()) << "a stopped engine only stores the switch";
    ASSERT_TRUE(test::startHeadless(engine));
    EXPECT_TRUE(engine.transcriber().running());
    engine.setTranscriptionEnabled(false);
    EXPECT_FALSE(engine.transcriber().running());
    engine.setTranscriptionEnabled(true);
    EXPECT_TRUE(engine.transcriber().running());
    engine.stop();
    EXPECT_FALSE(engine.transcriber().running());
    EXPECT_TRUE(engine.transcriptionEnabled()) << "the switch stays for the next start";
}

}  // namespace
}  // namespace daw
