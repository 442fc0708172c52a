#include "stt/stt_words.h"

#include "base/engine_config.h"
#include "stt/stt_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct WorkingWord {
    std::string text;
    double start = kNaN;
    double end = kNaN;
    bool endFromDuration = false;
};

}  // namespace

std::vector<SttWord> buildSttWords(const std::vector<SttToken>& tokens, double a, double b, float confidence) {
    if (!std::isfinite(b) || b <= 0) return {};
    std::vector<WorkingWord> words;
    for (const SttToken& token : tokens) {
        const std::string trimmed = engine_host::splitWhitespace(token.text);
        if (trimmed.empty()) continue;
        const double e = std::isfinite(token.timestamp) ? static_cast<double>(token.timestamp) : kNaN;
        const double g = std::isfinite(token.duration) && token.duration > 0 ? static_cast<double>(token.duration) : 0.0;
        const double h = e + g;
        const bool punctuation = isPunctuationOnly(trimmed);
        const bool startsWord = words.empty() || (token.text.front() == ' ' && !punctuation);
        if (startsWord) {
            WorkingWord w;
            w.text = trimmed;
            w.start = e;
            if (std::isfinite(e) && g > 0) {
                w.end = h;
                w.endFromDuration = true;
            }
            words.push_back(std::move(w));
            continue;
        }
        WorkingWord& last = words.back();
        last.text += punctuation ? trimmed : token.text;
        if (std::isfinite(e)) {
            if (g > 0) {
                last.end = std::isfinite(last.end) ? std::max(last.end, h) : h;
                last.endFromDuration = true;
            } else if (!last.endFromDuration) {
                last.end = e;
            }
            if (!std::isfinite(last.start)) last.start = e;
        }
    }
    // A punctuation-only word (an opening quote or bracket) joins the word after it.
    for (std::size_t i = 0; i + 1 < words.size();) {
        if (!isPunctuationOnly(words[i].text)) {
            ++i;
            continue;
        }
        WorkingWord& next = words[i + 1];
        next.text = words[i].text + next.text;
        if (std::isfinite(words[i].start)) next.start = words[i].start;
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (words.empty()) return {};
    const auto n = static_cast<double>(words.size());
    const double m = std::min(0.5 * b / n, 0.01);
    for (std::size_t k = 0; k < words.size(); ++k) {
        double& start = words[k].start;
        if (!std::isfinite(start)) start = k == 0 ? 0.0 : words[k - 1].start + m;
        const double lo = k == 0 ? 0.0 : words[k - 1].start + m;
        const double hi = std::max(lo, b - (n - static_cast<double>(k)) * m);
        start = std::clamp(start, lo, hi);
    }
    std::vector<SttWord> out;
    out.reserve(words.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
        const double start = words[k].start;
        const double nextStart = k + 1 < words.size() ? words[k + 1].start : b;
        double end = words[k].end;
        if (!std::isfinite(end) || end <= start) end = nextStart;
        const double lo = start + m / 2;
        end = std::clamp(end, lo, std::max(lo, nextStart));
        out.push_back({a + start, a + end, std::move(words[k].text), confidence});
    }
    return out;
}

std::string joinWordTexts(const std::vector<SttWord>& words) {
    std::string text;
    for (const SttWord& w : words) {
        if (!text.empty() || &w != &words.front()) text += ' ';
        text += w.text;
    }
    return text;
}

void SttWordStabilizer::commit(const Candidate& c, float confidence) {
    committed_.push_back({c.start, c.end, c.text, confidence});
    committedEnd_ = std::max(committedEnd_, c.end);
}

std::vector<SttWord> SttWordStabilizer::update(double a, double b, const std::vector<SttWord>& words, bool final) {
    for (const Candidate& c : pending_) {
        if (c.start < a) commit(c, c.confidence);
    }
    std::vector<Candidate> fresh;
    fresh.reserve(words.size());
    for (const SttWord& w : words) {
        if (!std::isfinite(w.start) || !std::isfinite(w.end) || w.start >= w.end) continue;
        if (w.start < committedEnd_ || w.start < a || w.end > b) continue;
        std::uint32_t hits = 1;
        for (const Candidate& c : pending_) {
            if (c.text == w.text && std::fabs(c.start - w.start) <= 0.15 && std::fabs(c.end - w.end) <= 0.15) {
                hits = c.hits + 1;
                break;
            }
        }
        const float confidence = std::min(1.0f, 0.3f * static_cast<float>(hits) + 0.1f);
        fresh.push_back({w.start, w.end, w.text, confidence, hits});
    }
    std::stable_sort(fresh.begin(), fresh.end(), [](const Candidate& x, const Candidate& y) { return x.start < y.start; });
    pending_ = std::move(fresh);
    std::size_t promoted = 0;
    for (; promoted < pending_.size(); ++promoted) {
        const Candidate& c = pending_[promoted];
        const bool settled = c.hits < 3 ? c.end <= b - 3 : c.end <= b - 1;
        if (!final && !settled) break;
        commit(c, final ? std::max(c.confidence, 0.75f) : c.confidence);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(promoted));
    std::vector<SttWord> out = committed_;
    for (const Candidate& c : pending_) out.push_back({c.start, c.end, c.text, c.confidence});
    return out;
}

void SttWordStabilizer::reset() {
    pending_.clear();
    committed_.clear();
    committedEnd_ = 0;
}

}  // namespace daw
