#include "history/save_prompt.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace qm::history {
namespace {

// Decodes UTF-8 into code points; a malformed byte stands for itself.
std::vector<std::uint32_t> codePoints(const std::string& text) {
    std::vector<std::uint32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        std::uint32_t cp = extra == 3 ? (c & 0x07u) : extra == 2 ? (c & 0x0Fu) : extra == 1 ? (c & 0x1Fu) : c;
        bool ok = i + extra < text.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (!ok) {
            out.push_back(c);
            ++i;
        } else {
            out.push_back(cp);
            i += 1 + extra;
        }
    }
    return out;
}

bool isWhiteSpace(std::uint32_t cp) {
    return (cp >= 9 && cp <= 13) || cp == 32 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

}  // namespace

std::shared_ptr<SessionProjectStore> createSessionProjectStore(persistence::KeyValueStore* store, bool persist) {
    if (persist && store) return std::make_shared<SessionProjectStore>(*store);
    struct Owned {
        persistence::MemoryKeyValueStore memory;
        SessionProjectStore store{memory};
    };
    auto owned = std::make_shared<Owned>();
    return std::shared_ptr<SessionProjectStore>(owned, &owned->store);
}

bool isValidProjectNameClient(const std::string& name) {
    auto cps = codePoints(name);
    size_t first = 0, last = cps.size();
    while (first < last && isWhiteSpace(cps[first])) ++first;
    while (last > first && isWhiteSpace(cps[last - 1])) --last;
    size_t units = 0;
    for (size_t i = first; i < last; ++i) {
        const auto cp = cps[i];
        if (cp < 32 || cp == 127) return false;
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units >= 1 && units <= 128;
}

std::string escapeProjectName(const std::string& name) {
    std::string out;
    bool pendingSeparator = false;
    for (const auto cp : codePoints(name)) {
        const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
        if (!keep) {
            pendingSeparator = !out.empty();
            continue;
        }
        if (pendingSeparator) out.push_back('-');
        pendingSeparator = false;
        out.push_back(static_cast<char>(cp));
    }
    return out.empty() ? "project" : out;
}

void SessionProjectStore::setPersistedProjectName(const std::optional<std::string>& name) {
    try {
        if (!name) {
            store_.remove(kKey);
        } else {
            store_.setString(kKey, escapeProjectName(*name));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[project] save session project: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[project] save session project: unknown error\n");
    }
}

std::optional<std::string> SessionProjectStore::getPersistedProjectName() {
    try {
        return store_.getString(kKey);
    } catch (...) {
        return std::nullopt;
    }
}

SaveChangesPrompt::~SaveChangesPrompt() {
    // The time-out belongs to the prompt: it must never fire into a destroyed object.
    if (timeout_) timeout_->cancel();
}

bool SaveChangesPrompt::projectOpen() const {
    const auto name = hooks_.currentProjectName ? hooks_.currentProjectName() : std::nullopt;
    return name && !name->empty();
}

bool SaveChangesPrompt::hasUnsavedChanges() const { return projectOpen() && history_.dirty(); }

SavePromptOutcome SaveChangesPrompt::request(Action action) {
    if (hasUnsavedChanges()) {
        if (asking_) {
            finish();
            if (action) action();
            return SavePromptOutcome::forcedContinue;
        }
        asking_ = true;
        pending_ = std::move(action);
        return SavePromptOutcome::showDialog;
    }
    if (action) action();
    return SavePromptOutcome::continued;
}

std::string SaveChangesPrompt::message() const {
    const auto name = hooks_.currentProjectName ? hooks_.currentProjectName() : std::nullopt;
    return "Save changes to \xE2\x80\x9C" + name.value_or("") + "\xE2\x80\x9D before continuing?";
}

SaveResult SaveChangesPrompt::save() {
    if (!asking_ || saving_) return SaveResult::pending;
    const auto name = hooks_.currentProjectName ? hooks_.currentProjectName() : std::nullopt;
    if (!name) return SaveResult::failedToSend;
    saving_ = true;
    if (hooks_.setEnabled) hooks_.setEnabled(false);
    timeout_ = scheduler_.schedule(kSaveTimeout, [this] { reenable(); });
    try {
        hooks_.saveProject(*name, true);
    } catch (...) {
        reenable();
        return SaveResult::failedToSend;
    }
    return SaveResult::pending;
}

void SaveChangesPrompt::onProjectOpResult(bool success, int operation) {
    if (!saving_ || operation != kSaveOperation) return;
    if (timeout_) {
        timeout_->cancel();
        timeout_.reset();
    }
    if (!success) {
        reenable();
        return;
    }
    saving_ = false;
    history_.markSaved();
    Action action = std::move(pending_);
    finish();
    if (action) action();
}

void SaveChangesPrompt::discard() {
    if (!asking_) return;
    Action action = std::move(pending_);
    finish();
    if (action) action();
}

void SaveChangesPrompt::cancel() {
    if (!asking_) return;
    finish();
    if (hooks_.nativeWindowCommand) hooks_.nativeWindowCommand("cancel-close");
}

void SaveChangesPrompt::reenable() {
    if (timeout_) {
        timeout_->cancel();
        timeout_.reset();
    }
    saving_ = false;
    if (hooks_.setEnabled) hooks_.setEnabled(true);
}

void SaveChangesPrompt::finish() {
    if (timeout_) {
        timeout_->cancel();
        timeout_.reset();
    }
    saving_ = false;
    asking_ = false;
    pending_ = nullptr;
    if (hooks_.onClosed) hooks_.onClosed();
}

}  // namespace qm::history
