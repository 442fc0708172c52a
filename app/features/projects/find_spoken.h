#pragma once
// Finding the audio clips whose speech-to-text transcript holds the words a person types: the
// search (a pure function), the controller that holds the matches and steps through them, and the
// memory that keeps the last search for as long as the app runs.

#include "protocol/messages.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qm::projects {

using SpokenTranscripts = std::map<std::int64_t, std::vector<protocol::ClipTranscriptWordDto>>;

// The matching clips, best first: by score, then by timeline start, then in the order given.
std::vector<protocol::ClipDto> findClipsBySpokenWords(const std::vector<protocol::ClipDto>& clips, const SpokenTranscripts& transcripts,
                                                      const std::string& query, bool exact);

inline const char* const kFindSpokenPrompt = "Enter word(s) to search speech-to-text transcript";

struct FindSpokenMemory {
    std::string query;
    bool exact = false;
    std::vector<protocol::ClipDto> results;
    int index = -1;
    std::string status = kFindSpokenPrompt;
    bool navigable = false;
};

class FindSpokenController : public QObject {
    Q_OBJECT
public:
    using Search = std::function<std::vector<protocol::ClipDto>(const std::string& query, bool exact)>;
    FindSpokenController(Search search, std::function<void(std::int64_t clipId)> onSelect, QObject* parent = nullptr);

    void find(const std::string& query, bool exact);
    void next(const std::string& query, bool exact);
    void previous(const std::string& query, bool exact);
    void restore(const FindSpokenMemory& memory);
    void saveTo(FindSpokenMemory& memory) const;

    const std::vector<protocol::ClipDto>& results() const { return results_; }
    int index() const { return index_; }
    const std::string& status() const { return status_; }
    bool navigable() const { return navigable_; }

Q_SIGNALS:
    void changed();

private:
    void step(const std::string& query, bool exact, int by);
    void goTo(int i);
    Search search_;
    std::function<void(std::int64_t)> onSelect_;
    std::vector<protocol::ClipDto> results_;
    int index_ = -1;
    std::string status_ = kFindSpokenPrompt;
    bool navigable_ = false;
};

}  // namespace qm::projects
