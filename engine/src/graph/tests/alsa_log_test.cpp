// The ALSA library's own error messages go to the engine log, not to standard error.

#include "graph/alsa_log.h"

#include "log_capture.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

// Runs fn with standard error sent to a temporary file and answers what was written there.
template <typename Fn>
std::string standardErrorOf(Fn fn) {
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(capture), STDERR_FILENO);
    fn();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

// A PCM name no configuration defines: ALSA reports "Unknown PCM" through its error handler.
void openUnknownPcm() {
    snd_pcm_t* pcm = nullptr;
    EXPECT_LT(snd_pcm_open(&pcm, "qm_no_such_pcm", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    if (pcm) snd_pcm_close(pcm);
}

}  // namespace

TEST(AlsaLog, TheLibrarysErrorsBecomeLogLinesInsteadOfStandardError) {
    {
        daw::test::LogCapture log;
        daw::routeAlsaErrorsToLog(qmlog::Info);
        EXPECT_EQ(standardErrorOf(openUnknownPcm), "");
        EXPECT_TRUE(log.hasPrefix(qmlog::Info, "[audio] ALSA ")) << (log.lines().empty() ? "" : log.lines().back().second);
        bool named = false;
        for (const auto& [level, line] : log.lines()) named = named || line.find("qm_no_such_pcm") != std::string::npos;
        EXPECT_TRUE(named);
    }
    // At the level device set-up uses, they are debug output: neither on standard error nor in the log.
    daw::test::LogCapture log;
    daw::routeAlsaErrorsToLog();
    EXPECT_EQ(standardErrorOf(openUnknownPcm), "");
    EXPECT_TRUE(log.lines().empty());
}
