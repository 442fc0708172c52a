#pragma once
// Laid-out text for the timeline painters: clip names, ruler numbers and labels repeat on every
// frame, so each (text, colour, size) is laid out once and kept. One cache for the process,
// used from the GUI thread; at most 512 entries, the least recently used goes first.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QStaticText>
#include <QString>

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>

class QPainter;

namespace qm::timeline {

// One line of text, left to right, in one colour and size, already laid out.
class TextPainter {
public:
    TextPainter(const QString& text, const QColor& colour, double fontSize);
    // Draws the text with its top-left corner at the point.
    void paint(QPainter& painter, const QPointF& topLeft) const;
    QSizeF size() const { return text_.size(); }
    const QFont& font() const { return font_; }
    const QColor& colour() const { return colour_; }

private:
    QFont font_;
    QColor colour_;
    QStaticText text_;
};

class TextCache {
public:
    static constexpr std::size_t kCapacity = 512;

    // The process's cache, made on first use.
    static TextCache& instance();

    // The painter for this text in this colour and size; the same object while it stays cached.
    std::shared_ptr<const TextPainter> get(const QString& text, const QColor& colour, double fontSize);
    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    struct Entry {
        QString key;
        std::shared_ptr<const TextPainter> painter;
    };
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<QString, std::list<Entry>::iterator> index_;
};

}  // namespace qm::timeline
