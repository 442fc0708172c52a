#include "tracks/reorder_controller.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace qm::tracks {

std::optional<DropTarget> computeDropTarget(const std::vector<RowSpan>& spans, double pointer) {
    if (spans.empty()) return std::nullopt;
    const RowSpan* row = nullptr;
    bool before = true;
    if (pointer < spans.front().top) {
        row = &spans.front();
    } else if (pointer >= spans.back().bottom) {
        row = &spans.back();
        before = false;
    } else {
        row = &spans.front();
        for (const auto& s : spans)
            if (s.top <= pointer) row = &s;
        before = pointer < (row->top + row->bottom) / 2;
    }
    if (row->movable) return DropTarget{row->key, before, row->key, before};
    for (const auto& s : spans)
        if (!s.movable) return DropTarget{std::nullopt, before, s.key, true};
    return DropTarget{std::nullopt, before, spans.back().key, false};
}

std::optional<ReorderPlan> planReorder(const timeline::RowEntries& entries, bool before, const std::string& draggedKey,
                                       const std::optional<std::string>& anchorKey) {
    std::vector<const timeline::RowEntry*> movable;
    for (const auto& e : entries)
        if (!e.pinned) movable.push_back(&e);
    auto position = [&](const std::string& key) -> std::optional<std::int64_t> {
        for (std::size_t i = 0; i < movable.size(); ++i)
            if (timeline::rowKey(movable[i]->isBus, movable[i]->id) == key) return std::int64_t(i);
        return std::nullopt;
    };
    const auto from = position(draggedKey);
    if (!from) return std::nullopt;
    std::int64_t a = std::int64_t(movable.size());
    if (anchorKey)
        if (auto p = position(*anchorKey)) a = *p;
    if (!before) a += 1;
    std::int64_t to = *from < a ? a - 1 : a;
    to = std::clamp<std::int64_t>(to, 0, std::int64_t(movable.size()) - 1);
    if (to == *from) return std::nullopt;
    const auto* e = movable[std::size_t(*from)];
    return ReorderPlan{e->isBus, e->id, *from, to};
}

RowReorderController::RowReorderController(std::function<timeline::RowEntries()> rows, QScrollArea* scroll, QObject* parent)
    : state::Notifier(parent), rows_(std::move(rows)), scroll_(scroll) {}

RowReorderController::~RowReorderController() {
    if (autoScroll_) autoScroll_->stop();
}

void RowReorderController::attach(const std::string& rowKey, QWidget* frame) { frames_[rowKey] = frame; }

QWidget* RowReorderController::frameFor(const std::string& rowKey) const {
    auto it = frames_.find(rowKey);
    return it == frames_.end() ? nullptr : it->second.data();
}

void RowReorderController::prune(const std::vector<std::string>& keys) {
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (std::find(keys.begin(), keys.end(), it->first) == keys.end()) it = frames_.erase(it);
        else ++it;
    }
}

std::vector<RowSpan> RowReorderController::measureRows() const {
    std::vector<RowSpan> spans;
    for (const auto& e : rows_()) {
        const auto key = timeline::rowKey(e.isBus, e.id);
        auto* frame = frameFor(key);
        if (!frame || !frame->isVisible()) continue;
        const double top = frame->mapToGlobal(QPoint(0, 0)).y();
        spans.push_back({key, !e.pinned, top, top + frame->height()});
    }
    return spans;
}

bool RowReorderController::recompute() {
    const auto next = computeDropTarget(measureRows(), pointerY_);
    if (next == target_) return false;
    target_ = next;
    return true;
}

void RowReorderController::start(const std::string& rowKey, double pointerY) {
    dragging_ = rowKey;
    pointerY_ = pointerY;
    recompute();
    delete autoScroll_;
    autoScroll_ = new QTimer(this);
    autoScroll_->setInterval(kTickMs);
    connect(autoScroll_, &QTimer::timeout, this, &RowReorderController::autoScrollTick);
    autoScroll_->start();
    Q_EMIT changed();
}

void RowReorderController::update(double pointerY) {
    if (!dragging_) return;
    pointerY_ = pointerY;
    if (recompute()) Q_EMIT changed();
}

void RowReorderController::cancel() {
    delete autoScroll_;
    autoScroll_ = nullptr;
    const bool had = dragging_ || target_;
    dragging_.reset();
    target_.reset();
    if (had) Q_EMIT changed();
}

std::optional<ReorderPlan> RowReorderController::finish() {
    const auto key = dragging_;
    const auto target = target_;
    cancel();
    if (!key || !target) return std::nullopt;
    return planReorder(rows_(), target->before, *key, target->anchorKey);
}

void RowReorderController::autoScrollTick() {
    if (!dragging_ || !scroll_) return;
    auto* bar = scroll_->verticalScrollBar();
    if (bar->maximum() <= 0) return;
    const double top = scroll_->viewport()->mapToGlobal(QPoint(0, 0)).y();
    const double bottom = top + scroll_->viewport()->height();
    double speed = 0;
    if (pointerY_ < top + kEdge) speed = -(2 + 14 * std::min(1.0, std::max(0.0, (top + kEdge - pointerY_) / kEdge)));
    else if (pointerY_ > bottom - kEdge) speed = 2 + 14 * std::min(1.0, std::max(0.0, (pointerY_ - (bottom - kEdge)) / kEdge));
    if (speed == 0) return;
    const int before = bar->value();
    bar->setValue(std::clamp(int(std::lround(before + speed)), bar->minimum(), bar->maximum()));
    if (bar->value() != before) {
        // Measured after the list has moved its rows.
        QTimer::singleShot(0, this, [this] {
            if (recompute()) Q_EMIT changed();
        });
    }
}

}  // namespace qm::tracks
