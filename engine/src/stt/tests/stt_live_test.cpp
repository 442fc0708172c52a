#include "../../storage/tests/allocation_counter.h"
#include "stt/stt_export.h"
#include "stt/stt_live.h"
#include "stt/tests/stt_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace daw {
namespace {

constexpr int kBlock = 256;

// A host whose model is ready with the given decoder.
std::unique_ptr<SttHost> readyHost(SttDecoderPtr decoder) {
    auto host = std::make_unique<SttHost>();
    host->startLoad("/models/test", [decoder](const std::string&, int) {
        return stt_host::LoadResult{decoder, false, {}};
    });
    host->waitForDecoder(60000);
    return host;
}

// Feeds `seconds` of a 440 Hz tone (amplitude `level`, 0 for silence) in 256-frame blocks.
struct Feeder {
    SttCaptureFeed& feed;
    double rate;
    std::uint64_t recordingId = 0;
    std::uint64_t sessionId = 0;
    std::uint64_t position = 0;
    std::vector<float> block = std::vector<float>(kBlock);
    void run(double seconds, float level) {
        const auto blocks = static_cast<int>(std::ceil(seconds * rate / kBlock));
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i) {
                block[i] = level * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(position + i) / rate));
            }
            feed.push(block.data(), kBlock, recordingId, position, sessionId, static_cast<double>(position) / rate);
            position += kBlock;
        }
    }
};

TEST(SttLive, AToneThenSilenceGivesOneFinalPhraseAtEachRate) {
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        auto decoder = std::make_shared<SlotDecoder>();
        auto host = readyHost(decoder);
        SttLiveTranscriber live(*host);
        LogCapture log;
        ASSERT_TRUE(live.start(rate));
        Feeder feeder{live.feed(), rate};
        feeder.run(1.0, 0.3f);
        feeder.run(0.6, 0.0f);
        SttPhrase phrase;
        ASSERT_TRUE(live.waitPhrase(phrase, 60000));
        EXPECT_EQ(phrase.isFinal, 1);
        EXPECT_EQ(phrase.anchored, 0);
        EXPECT_GE(phrase.words.size(), 2u) << phrase.text;
        EXPECT_EQ(phrase.text, joinWordTexts(phrase.words));
        EXPECT_NEAR(phrase.startTime, 0.0, 0.05);
        EXPECT_TRUE(log.waitFor("[stt] final: " + phrase.text));
        EXPECT_EQ(decoder->calls.load(), 2) << "warm-up and one final decode, no interim ones";
        live.stop();
    }
}

TEST(SttLive, ARecordingGetsInterimPhrasesThenAFinalOne) {
    auto host = readyHost(std::make_shared<SlotDecoder>());
    SttLiveTranscriber live(*host);
    ASSERT_TRUE(live.start(48000));
    Feeder feeder{live.feed(), 48000, 7, 0, 96000};
    feeder.run(2.0, 0.3f);
    feeder.run(0.6, 0.0f);
    std::vector<SttPhrase> got;
    SttPhrase phrase;
    while (live.waitPhrase(phrase, 60000)) {
        got.push_back(phrase);
        if (phrase.isFinal) break;
    }
    ASSERT_GE(got.size(), 2u);
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].isFinal, 0) << i;
    EXPECT_EQ(got.back().isFinal, 1);
    for (const auto& p : got) {
        EXPECT_EQ(p.anchored, 1);
        EXPECT_EQ(p.recordingId, 7u);
        EXPECT_NEAR(static_cast<double>(p.recordingPos), 96000.0, 2000.0) << "the onset on the timeline";
        EXPECT_EQ(p.spanStart, 0.0);
    }
    EXPECT_FALSE(got.back().words.empty());
    EXPECT_GE(got.back().words.front().confidence, 0.75f);
}

// What happens to the first utterance; a later one (starting at 10 s of audio time) shows that the
// worker has read past it.
struct DiscontinuityCase {
    const char* name;
    std::uint64_t recordingId, sessionId;
    double firstSeconds;  // tone before the jump (or the blip)
    bool jump;
    bool firstDecoded;
};

TEST(SttLive, JumpsShortBlipsAndTheLaterUtterance) {
    const DiscontinuityCase cases[] = {
        {"a jump within a live session ends the utterance with a final decode", 5, 9, 1.0, true, true},
        {"a jump without a live session drops the utterance", 5, 0, 1.0, true, false},
        {"fewer than 1,600 speech samples are never decoded", 0, 0, 0.06, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = std::make_shared<SlotDecoder>();
        auto host = readyHost(decoder);
        SttLiveTranscriber live(*host);
        ASSERT_TRUE(live.start(48000));
        Feeder feeder{live.feed(), 48000, c.recordingId, c.sessionId};
        feeder.run(c.firstSeconds, 0.3f);
        if (c.jump) feeder.position += 480000;
        feeder.run(0.7, 0.0f);
        feeder.position = 480000 * 2;
        feeder.run(1.0, 0.3f);
        feeder.run(0.7, 0.0f);
        std::vector<SttPhrase> finals;
        SttPhrase phrase;
        while (finals.size() < (c.firstDecoded ? 2u : 1u) && live.waitPhrase(phrase, 60000)) {
            if (phrase.isFinal) finals.push_back(phrase);
        }
        ASSERT_EQ(finals.size(), c.firstDecoded ? 2u : 1u);
        if (c.firstDecoded) {
            EXPECT_NEAR(finals.front().startTime, 0.0, 0.05);
        }
        EXPECT_NEAR(finals.back().startTime, 20.0, 0.05) << "the later utterance";
        if (c.recordingId != 0) {
            EXPECT_NEAR(static_cast<double>(finals.back().recordingPos), 960000.0, 2000.0);
        }
        live.stop();
    }
}

TEST(SttLive, ContinuousSpeechIsCutAt28Seconds) {
    auto host = readyHost(std::make_shared<SlotDecoder>());
    SttLiveTranscriber live(*host);
    ASSERT_TRUE(live.start(48000));
    Feeder feeder{live.feed(), 48000};
    feeder.run(29.0, 0.3f);
    SttPhrase phrase;
    ASSERT_TRUE(live.waitPhrase(phrase, 60000));
    EXPECT_EQ(phrase.isFinal, 1);
    EXPECT_NEAR(phrase.spanEnd, 28.0, 0.6) << "the last word of a 28 s utterance";
    EXPECT_EQ(phrase.words.size(), 56u);
}

TEST(SttLive, AFullPhraseQueueDropsTheOldestInterimWithOneLine) {
    auto host = readyHost(std::make_shared<SlotDecoder>());
    SttLiveTranscriber live(*host);
    LogCapture log;
    ASSERT_TRUE(live.start(48000));
    Feeder feeder{live.feed(), 48000, 3};
    feeder.run(8.7, 0.3f);  // 17 interim decodes, one every 0.5 s of growth
    ASSERT_TRUE(log.waitFor("[stt] phrase queue full; dropped 1 oldest realtime phrase(s), 1 dropped in total"));
    live.stop();
    int count = 0;
    SttPhrase phrase;
    while (live.takePhrase(phrase)) {
        EXPECT_EQ(phrase.isFinal, 0);
        ++count;
    }
    EXPECT_EQ(count, 16);
    EXPECT_EQ(live.droppedPhrases(), 1u);
}

TEST(SttLive, StartRefusesUnsupportedRatesAndUnusableModels) {
    SttHost missing;
    missing.startLoad("", nullptr);
    SttLiveTranscriber live(missing);
    LogCapture log;
    EXPECT_FALSE(live.start(88200));
    EXPECT_TRUE(log.has("[stt] microphone monitoring cannot convert 88200 Hz to 48000 Hz; disabled"));
    EXPECT_FALSE(live.start(48000));
    EXPECT_TRUE(log.has("[stt] speech-to-text unavailable (missing): no speech-to-text model directory configured"));
    EXPECT_FALSE(live.running());
}

TEST(SttLive, PushAllocatesNothing) {
    auto host = readyHost(std::make_shared<SlotDecoder>());
    SttLiveTranscriber live(*host);
    for (const double rate : {48000.0, 44100.0}) {
        ASSERT_TRUE(live.start(rate));
        std::vector<float> block(kBlock, 0.25f);
        const long before = test::threadAllocations();
        for (int i = 0; i < 200; ++i) live.feed().push(block.data(), kBlock, 1, static_cast<std::uint64_t>(i) * kBlock, 0, 0);
        EXPECT_EQ(test::threadAllocations(), before) << rate;
        live.stop();
    }
}

// 16 kHz audio of 0.5 s slots, each holding its own level: word k reads back as "w<k+1>".
std::vector<float> slotAudio(int slots, const std::vector<int>& silent = {}) {
    std::vector<float> audio(static_cast<std::size_t>(slots) * 8000);
    for (int k = 0; k < slots; ++k) {
        const bool quiet = std::find(silent.begin(), silent.end(), k) != silent.end();
        std::fill_n(audio.begin() + k * 8000, 8000, quiet ? 0.0f : static_cast<float>(k + 1) / 1000.0f);
    }
    return audio;
}

TEST(SttExport, WindowEdgesKeepEveryWordOnceAndSegmentsSplitAtGaps) {
    auto decoder = std::make_shared<SlotDecoder>();
    auto host = readyHost(decoder);
    SttLiveTranscriber live(*host);
    const int before = decoder->calls.load();
    const auto audio = slotAudio(100, {40, 41});  // 50 s; a 1 s gap at 20 s
    std::vector<SttSegment> segments;
    transcribeRecordingForExport(live, audio.data(), audio.size(), 16000, segments, nullptr);
    EXPECT_EQ(decoder->calls.load() - before, 3) << "windows [0, 20), [18, 38), [36, 50)";
    ASSERT_EQ(segments.size(), 2u);
    std::vector<std::string> words;
    for (const auto& s : segments) {
        for (const auto& w : s.words) words.push_back(w.text);
    }
    ASSERT_EQ(words.size(), 98u) << ::testing::PrintToString(words);
    int expected = 1;
    for (const auto& w : words) {
        if (expected == 41) expected = 43;
        EXPECT_EQ(w, "w" + std::to_string(expected++));
    }
    EXPECT_EQ(segments[0].startMs, 0);
    EXPECT_EQ(segments[0].endMs, 19900);
    EXPECT_EQ(segments[1].startMs, 21000);
    EXPECT_EQ(segments[1].text.substr(0, 7), "w43 w44");
}

class ScriptedDecoder : public SttDecoder {
public:
    std::vector<SttToken> tokens;
    bool decode(const float*, std::uint64_t, SttResult& out) override {
        out = {};
        out.tokens = tokens;
        return true;
    }
    std::string modelName() const override { return "scripted"; }
};

TEST(SttExport, GapsRoundingCancelAndNoModel) {
    auto scripted = std::make_shared<ScriptedDecoder>();
    scripted->tokens = {{" a", 0.0625f, 0.3f}, {" b", 1.3625f, 0.2f}, {" c", 2.5625f, 0.2f}};
    auto host = readyHost(scripted);
    SttLiveTranscriber live(*host);
    const std::vector<float> audio(48000 * 5, 0.0f);
    std::vector<SttSegment> segments;
    transcribeRecordingForExport(live, audio.data(), audio.size(), 48000, segments, nullptr);
    ASSERT_EQ(segments.size(), 2u) << "0.99 s apart stays, 1.0 s apart splits";
    EXPECT_EQ(segments[0].text, "a b");
    EXPECT_EQ(segments[0].startMs, 63) << "62.5 rounds away from zero";
    EXPECT_EQ(segments[1].text, "c");
    const std::vector<float> at44k1(44100 * 5, 0.0f);
    transcribeRecordingForExport(live, at44k1.data(), at44k1.size(), 44100, segments, nullptr);
    EXPECT_EQ(segments.size(), 2u) << "44.1 kHz goes through 48 kHz first";

    auto slots = std::make_shared<SlotDecoder>();
    std::atomic<bool> cancel{false};
    slots->raiseDuringDecode = &cancel;
    auto slotHost = readyHost(slots);
    SttLiveTranscriber slotLive(*slotHost);
    const auto long50 = slotAudio(100);
    transcribeRecordingForExport(slotLive, long50.data(), long50.size(), 16000, segments, &cancel);
    EXPECT_TRUE(segments.empty()) << "cancelled during the first window";

    SttHost none;
    none.startLoad("", nullptr);
    SttLiveTranscriber idle(none);
    segments.push_back({});
    transcribeRecordingForExport(idle, audio.data(), audio.size(), 48000, segments, nullptr);
    EXPECT_TRUE(segments.empty());
    transcribeRecordingForExport(live, audio.data(), audio.size(), 88200, segments, nullptr);
    EXPECT_TRUE(segments.empty()) << "an unsupported rate";
}

}  // namespace
}  // namespace daw
