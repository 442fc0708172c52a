#include "timeline_canvas/text_cache.h"

#include "ui/theme/qm_fonts.h"

#include <QPainter>
#include <QTextOption>

namespace qm::timeline {

TextPainter::TextPainter(const QString& text, const QColor& colour, double fontSize)
    : font_(QmFonts::theme(fontSize)), colour_(colour), text_(text) {
    // "Segoe UI" first; fontconfig substitutes the machine's sans-serif (DejaVu Sans on Debian).
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    text_.setTextOption(option);
    text_.setTextFormat(Qt::PlainText);
    text_.setPerformanceHint(QStaticText::AggressiveCaching);
    text_.prepare(QTransform(), font_);
}

void TextPainter::paint(QPainter& painter, const QPointF& topLeft) const {
    painter.save();
    painter.setFont(font_);
    painter.setPen(colour_);
    painter.drawStaticText(topLeft, text_);
    painter.restore();
}

TextCache& TextCache::instance() {
    static TextCache cache;
    return cache;
}

std::shared_ptr<const TextPainter> TextCache::get(const QString& text, const QColor& colour, double fontSize) {
    // The colour and size are part of the key: the same words in another colour are another painter.
    const QString key = colour.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(fontSize) + QLatin1Char('|') + text;
    if (const auto found = index_.find(key); found != index_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->painter;
    }
    entries_.push_front({key, std::make_shared<const TextPainter>(text, colour, fontSize)});
    index_[key] = entries_.begin();
    if (entries_.size() > kCapacity) {
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
    return entries_.front().painter;
}

void TextCache::clear() {
    index_.clear();
    entries_.clear();
}

}  // namespace qm::timeline
