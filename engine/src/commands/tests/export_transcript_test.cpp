// The export transcript's text form and the export file names.

#include "commands/export_render.h"

#include <gtest/gtest.h>

namespace {

using daw::commands::ExportTranscriptSegment;

TEST(ExportTranscript, EscapesTextsAndWritesWholeMilliseconds) {
    ExportTranscriptSegment s;
    s.t0Ms = 1500;
    s.t1Ms = 2750;
    s.text = "say \"hi\"\nback\\slash\r";
    s.words = {{1.5009, 1.9999, "say", 0.875f}, {2.0, 2.75, "\"hi\"", 1.0e-7f}};
    EXPECT_EQ(daw::commands::transcriptJson({}), "{\"sampleRate\":16000,\"source\":\"parakeet\",\"segments\":[]}\n");
    EXPECT_EQ(daw::commands::transcriptJson({s}),
              "{\"sampleRate\":16000,\"source\":\"parakeet\",\"segments\":[{\"t0Ms\":1500,\"t1Ms\":2750,"
              "\"text\":\"say \\\"hi\\\" back\\\\slash \",\"words\":[{\"t0Ms\":1500,\"t1Ms\":1999,\"text\":\"say\","
              "\"confidence\":0.875},{\"t0Ms\":2000,\"t1Ms\":2750,\"text\":\"\\\"hi\\\"\",\"confidence\":1e-07}]}]}\n");
}

TEST(ExportTranscript, FileBaseReplacesReservedCharacters) {
    EXPECT_EQ(daw::commands::exportFileBase(""), "export");
    EXPECT_EQ(daw::commands::exportFileBase("a/b:c*?\"<>|\\"), "a_b_c_______");
    EXPECT_EQ(daw::commands::exportFileBase("Show 1"), "Show 1");
}

}  // namespace
