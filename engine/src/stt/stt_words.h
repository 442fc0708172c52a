#pragma once
// From recogniser tokens to timed words, and the settling of words over repeated decodes of a
// growing live utterance.

#include "stt/stt_decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace daw {

struct SttWord {
    double start = 0;  // seconds
    double end = 0;    // seconds
    std::string text;  // UTF-8
    float confidence = 0;
};

// Joins the tokens of one decoded window (offset a, length b seconds) into words with ordered
// start and end times inside the window; times come out relative to the origin of a.
std::vector<SttWord> buildSttWords(const std::vector<SttToken>& tokens, double a, double b, float confidence);

// The words' texts joined by single blanks.
std::string joinWordTexts(const std::vector<SttWord>& words);

// Decides which words of a live utterance are final: a word is committed once it was seen at the
// same place in enough consecutive decodes, or lies far enough behind the end of the audio.
class SttWordStabilizer {
public:
    // a: start of the decoded window, b: duration of the utterance (seconds from its start).
    // Returns the committed words followed by the pending ones.
    std::vector<SttWord> update(double a, double b, const std::vector<SttWord>& words, bool final);
    void reset();
    double committedEnd() const { return committedEnd_; }

private:
    struct Candidate {
        double start = 0;
        double end = 0;
        std::string text;
        float confidence = 0;
        std::uint32_t hits = 0;
    };
    void commit(const Candidate& c, float confidence);

    std::vector<Candidate> pending_;
    std::vector<SttWord> committed_;
    double committedEnd_ = 0;
};

}  // namespace daw
