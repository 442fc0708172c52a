#include "projects/find_spoken.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace qm::projects {

namespace {

const QRegularExpression& nonAlnumSpace() {
    static const QRegularExpression re(QStringLiteral("[^a-z0-9\\s]"));
    return re;
}
const QRegularExpression& nonAlnum() {
    static const QRegularExpression re(QStringLiteral("[^a-z0-9]"));
    return re;
}
const QRegularExpression& whitespace() {
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

QString lower(const std::string& text) { return QString::fromStdString(text).trimmed().toLower(); }

QString normalised(QString text) { return text.replace(nonAlnumSpace(), QStringLiteral(" ")).replace(whitespace(), QStringLiteral(" ")); }

}  // namespace

std::vector<protocol::ClipDto> findClipsBySpokenWords(const std::vector<protocol::ClipDto>& clips, const SpokenTranscripts& transcripts,
                                                      const std::string& query, bool exact) {
    const QString q = lower(query);
    if (q.isEmpty()) return {};
    const QStringList words = QString(q).replace(nonAlnumSpace(), QStringLiteral(" ")).split(whitespace(), Qt::SkipEmptyParts);
    const QString phrase = QStringLiteral(" ") + normalised(q) + QStringLiteral(" ");

    struct Hit {
        protocol::ClipDto clip;
        int score;
        size_t order;
    };
    std::vector<Hit> hits;
    for (const auto& clip : clips) {
        const auto found = transcripts.find(static_cast<std::int64_t>(clip.id));
        if (found == transcripts.end() || found->second.empty()) continue;
        QStringList texts;
        for (const auto& w : found->second) texts << lower(w.text);
        int score = 0;
        if (exact) {
            const QString joined = texts.join(QLatin1Char(' '));
            if ((QStringLiteral(" ") + normalised(joined) + QStringLiteral(" ")).contains(phrase) || joined.contains(q)) score = 100;
        } else {
            QStringList tokens;
            for (QString t : texts)
                if (!t.replace(nonAlnum(), QString()).isEmpty()) tokens << t;
            for (const auto& word : words)
                if (std::any_of(tokens.begin(), tokens.end(), [&](const QString& t) { return t.contains(word) || word.contains(t); })) ++score;
        }
        if (score > 0) hits.push_back({clip, score, hits.size()});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.clip.timelineStart < b.clip.timelineStart;
    });
    std::vector<protocol::ClipDto> out;
    for (auto& h : hits) out.push_back(std::move(h.clip));
    return out;
}

FindSpokenController::FindSpokenController(Search search, std::function<void(std::int64_t)> onSelect, QObject* parent)
    : QObject(parent), search_(std::move(search)), onSelect_(std::move(onSelect)) {}

void FindSpokenController::find(const std::string& query, bool exact) {
    const std::string q = QString::fromStdString(query).trimmed().toStdString();
    if (q.empty()) {
        results_.clear();
        index_ = -1;
        status_ = "Please enter search words.";
        navigable_ = false;
        Q_EMIT changed();
        return;
    }
    results_ = search_ ? search_(q, exact) : std::vector<protocol::ClipDto>{};
    if (results_.empty()) {
        index_ = -1;
        status_ = "No matching spoken words found.";
        navigable_ = false;
        Q_EMIT changed();
        return;
    }
    index_ = 0;
    goTo(0);
}

void FindSpokenController::goTo(int i) {
    if (i < 0 || i >= static_cast<int>(results_.size())) return;
    index_ = i;
    status_ = "Match " + std::to_string(i + 1) + " of " + std::to_string(results_.size());
    navigable_ = results_.size() > 1;
    Q_EMIT changed();
    if (onSelect_) onSelect_(static_cast<std::int64_t>(results_[static_cast<size_t>(i)].id));
}

void FindSpokenController::step(const std::string& query, bool exact, int by) {
    if (QString::fromStdString(query).trimmed().isEmpty()) return;
    if (results_.empty()) return find(query, exact);
    const int n = static_cast<int>(results_.size());
    goTo(((index_ + by) % n + n) % n);
}

void FindSpokenController::next(const std::string& query, bool exact) { step(query, exact, 1); }
void FindSpokenController::previous(const std::string& query, bool exact) { step(query, exact, -1); }

void FindSpokenController::restore(const FindSpokenMemory& memory) {
    results_ = memory.results;
    index_ = memory.index;
    status_ = memory.status;
    navigable_ = memory.navigable;
    Q_EMIT changed();
}

void FindSpokenController::saveTo(FindSpokenMemory& memory) const {
    memory.results = results_;
    memory.index = index_;
    memory.status = status_;
    memory.navigable = navigable_;
}

}  // namespace qm::projects
