#pragma once
// Row reordering: where a drop would land (computeDropTarget over the measured rows), what it
// means (planReorder among the movable rows), and the controller that runs one drag at a time,
// with auto-scroll near the edges of the list.

#include "state/provider.h"
#include "timeline/row_entries.h"
#include "tracks/tracks_actions.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QWidget;

namespace qm::tracks {

struct RowSpan {
    std::string key;
    bool movable = true;
    double top = 0;
    double bottom = 0;
};

struct DropTarget {
    std::optional<std::string> anchorKey;
    bool before = true;
    std::string lineKey;
    bool lineAtTop = true;
    bool operator==(const DropTarget&) const = default;
};

std::optional<DropTarget> computeDropTarget(const std::vector<RowSpan>& spans, double pointer);
std::optional<ReorderPlan> planReorder(const timeline::RowEntries& entries, bool before, const std::string& draggedKey,
                                       const std::optional<std::string>& anchorKey);

class RowReorderController : public state::Notifier {
    Q_OBJECT
public:
    static constexpr int kTickMs = 16;
    static constexpr double kEdge = 48;

    RowReorderController(std::function<timeline::RowEntries()> rows, QScrollArea* scroll = nullptr, QObject* parent = nullptr);
    ~RowReorderController() override;

    // The mounted frame of a row (the frames register themselves while they live).
    void attach(const std::string& rowKey, QWidget* frame);
    QWidget* frameFor(const std::string& rowKey) const;
    void prune(const std::vector<std::string>& keys);
    void setScroll(QScrollArea* scroll) { scroll_ = scroll; }

    void start(const std::string& rowKey, double pointerY);
    void update(double pointerY);
    void cancel();
    std::optional<ReorderPlan> finish();
    std::vector<RowSpan> measureRows() const;
    // One auto-scroll step (the timer runs it every 16 ms while dragging).
    void autoScrollTick();

    const std::optional<std::string>& draggingKey() const { return dragging_; }
    const std::optional<DropTarget>& target() const { return target_; }
    QTimer* autoScrollTimer() const { return autoScroll_; }

private:
    bool recompute();
    std::function<timeline::RowEntries()> rows_;
    QPointer<QScrollArea> scroll_;
    std::map<std::string, QPointer<QWidget>> frames_;
    std::optional<std::string> dragging_;
    std::optional<DropTarget> target_;
    double pointerY_ = 0;
    QTimer* autoScroll_ = nullptr;
};

}  // namespace qm::tracks
