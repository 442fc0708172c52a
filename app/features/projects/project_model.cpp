#include "projects/project_model.h"

#include "history/save_prompt.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cmath>

namespace qm::projects {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A name cut into runs of decimal digits and runs of other characters, lower-cased once, so a
// sort compares tokens without converting texts again.
struct NaturalKey {
    struct Token {
        QString text;
        bool digits = false;
        qsizetype firstSignificant = 0;  // digits: where the leading zeros end
    };
    std::vector<Token> tokens;

    explicit NaturalKey(const QString& source) {
        const QString lower = source.toLower();
        qsizetype i = 0;
        while (i < lower.size()) {
            const bool digits = lower[i].isDigit() && lower[i].unicode() < 128;
            qsizetype j = i + 1;
            while (j < lower.size() && (lower[j].isDigit() && lower[j].unicode() < 128) == digits) ++j;
            Token t{lower.mid(i, j - i), digits, 0};
            if (digits)
                while (t.firstSignificant < t.text.size() - 1 && t.text[t.firstSignificant] == u'0') ++t.firstSignificant;
            tokens.push_back(std::move(t));
            i = j;
        }
    }

    static int compare(const NaturalKey& a, const NaturalKey& b) {
        const std::size_t n = std::min(a.tokens.size(), b.tokens.size());
        for (std::size_t i = 0; i < n; ++i) {
            const Token& x = a.tokens[i];
            const Token& y = b.tokens[i];
            int c = 0;
            if (x.digits && y.digits) {
                const auto lx = x.text.size() - x.firstSignificant;
                const auto ly = y.text.size() - y.firstSignificant;
                c = lx != ly ? (lx < ly ? -1 : 1)
                             : QStringView(x.text).mid(x.firstSignificant).compare(QStringView(y.text).mid(y.firstSignificant));
            } else {
                c = x.text.compare(y.text);
            }
            if (c != 0) return c < 0 ? -1 : 1;
        }
        if (a.tokens.size() == b.tokens.size()) return 0;
        return a.tokens.size() < b.tokens.size() ? -1 : 1;
    }
};

double sortValue(const ProjectEntry& e, ProjectSortKey key) {
    if (!e.summary) return -1;
    switch (key) {
        case ProjectSortKey::durationSeconds: return e.summary->durationSeconds;
        case ProjectSortKey::trackCount: return static_cast<double>(e.summary->trackCount);
        case ProjectSortKey::modifiedAt: return e.summary->modifiedAt;
        case ProjectSortKey::name: break;
    }
    return 0;
}

}  // namespace

std::string trimmedText(const std::string& text) { return q(text).trimmed().toStdString(); }
std::string lowerText(const std::string& text) { return q(text).toLower().toStdString(); }

std::string parentOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string ProjectEntry::parentDirectory() const { return parentOf(name); }

std::string displayNameFor(const std::string& name, const std::optional<protocol::ProjectSummary>& summary) {
    if (summary && !summary->isDirectory && !summary->name.empty()) return summary->name;
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<ProjectEntry> buildEntries(const std::vector<std::string>& names, const std::vector<protocol::ProjectSummary>& summaries) {
    std::vector<ProjectEntry> out;
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ProjectEntry e;
        e.name = names[i];
        if (i < summaries.size()) e.summary = summaries[i];
        e.displayName = displayNameFor(e.name, e.summary);
        out.push_back(std::move(e));
    }
    return out;
}

int compareNatural(const std::string& a, const std::string& b) { return NaturalKey::compare(NaturalKey(q(a)), NaturalKey(q(b))); }

std::vector<ProjectEntry> visibleEntries(const std::vector<ProjectEntry>& entries, bool ascending, const std::string& directory,
                                         const std::string& query, ProjectSortKey sortBy) {
    const QString filter = q(query).trimmed().toLower();
    struct Row {
        const ProjectEntry* entry;
        std::optional<NaturalKey> key;
        double value;
    };
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const auto& e : entries) {
        if (!filter.isEmpty()) {
            if (e.isDirectory() || !q(e.displayName).toLower().contains(filter)) continue;
        } else if (e.parentDirectory() != directory) {
            continue;
        }
        Row row{&e, std::nullopt, sortValue(e, sortBy)};
        if (sortBy == ProjectSortKey::name) row.key.emplace(q(e.displayName));
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        const bool fa = a.entry->isDirectory(), fb = b.entry->isDirectory();
        if (fa != fb) return fa;
        int c = 0;
        if (sortBy == ProjectSortKey::name)
            c = NaturalKey::compare(*a.key, *b.key);
        else
            c = a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
        return ascending ? c < 0 : c > 0;
    });
    std::vector<ProjectEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(*r.entry);
    return out;
}

std::vector<std::string> breadcrumbParts(const std::string& directory) {
    std::vector<std::string> parts;
    if (directory.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const auto slash = directory.find('/', start);
        parts.push_back(directory.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string breadcrumbTarget(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::string searchLocation(const std::string& name) {
    const auto parent = parentOf(name);
    return parent.empty() ? "Projects" : parent;
}

std::string existsMessage(const std::string& trimmedName, const char* tail) {
    return "A project named \u201C" + trimmedName + "\u201D already exists. " + tail;
}

const ProjectEntry* findExisting(const std::string& trimmedName, const std::vector<ProjectEntry>& entries) {
    const QString key = q(history::escapeProjectName(trimmedName)).toLower();
    const QString lowered = q(trimmedName).toLower();
    for (const auto& e : entries)
        if (q(e.name).toLower() == key || q(e.displayName).toLower() == lowered) return &e;
    return nullptr;
}

NameCheck checkSubmittedName(const std::string& name, ProjectBrowserMode mode, const std::vector<ProjectEntry>& entries) {
    const std::string trimmed = trimmedText(name);
    if (!history::isValidProjectNameClient(trimmed)) return {NameCheckKind::invalid, kInvalidProjectName, false};
    const ProjectEntry* clash = findExisting(trimmed, entries);
    if (!clash) return {NameCheckKind::send, std::nullopt, false};
    if ((mode == ProjectBrowserMode::saveAs || mode == ProjectBrowserMode::rename) && !clash->isDirectory())
        return {NameCheckKind::confirmOverwrite, existsMessage(trimmed, "Overwrite it?"), mode == ProjectBrowserMode::saveAs};
    return {NameCheckKind::exists, existsMessage(trimmed, "Choose a new name."), false};
}

bool copyNameExists(const std::string& trimmedName, const std::vector<ProjectEntry>& entries) {
    const QString key = q(history::escapeProjectName(trimmedName)).toLower();
    const QString name = q(trimmedName);
    for (const auto& e : entries) {
        if (q(e.name).toLower() == key) return true;
        if (e.summary && !e.summary->isDirectory && q(e.summary->name).compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

std::string formatProjectDuration(double seconds) {
    if (!std::isfinite(seconds)) return "\u2014";
    const auto whole = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
    const long long h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    char buffer[48];
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", m, s);
    return buffer;
}

std::string formatModified(double ms) {
    if (!(ms > 0) || !std::isfinite(ms)) return "\u2014";
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(std::llround(ms), Qt::LocalTime);
    const QDate d = t.date();
    const QTime c = t.time();
    const int hour12 = c.hour() % 12 == 0 ? 12 : c.hour() % 12;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d, %d:%02d:%02d %s", d.month(), d.day(), d.year(), hour12, c.minute(), c.second(),
                  c.hour() >= 12 ? "PM" : "AM");
    return buffer;
}

}  // namespace qm::projects
