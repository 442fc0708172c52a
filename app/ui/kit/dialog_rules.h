#pragma once

#include <QColor>
#include <QMarginsF>
#include <optional>

enum class QmDialogLook { card, panel, nativeDialog };
enum class StatusKind { none, loading, ok, error };
enum class ToastKind { info, success, error };

QColor statusKindColor(StatusKind kind);
QColor toastTextColor(ToastKind kind);

struct QmDialogSize {
  double lower = 0;      // minimum width
  double upper = 0;      // maximum width (what card and panel dialogs take)
  double maxHeight = 0;
};
// Width and height limits of a dialog in a window of W x H.
QmDialogSize qmDialogSize(double windowWidth, double windowHeight, double maxWidth, double minWidth = 0);

// The dialog's spacings once its optional fields are resolved.
QMarginsF qmDialogPadding(QmDialogLook look, std::optional<QMarginsF> padding);
double qmDialogTitleGap(QmDialogLook look, std::optional<double> titleGap);
double qmDialogActionsGap(bool actionsAtStart, std::optional<double> actionsGap);

// Toasts show at full strength and fade out linearly over their last 500 ms.
constexpr int kToastDefaultMs = 3500;
constexpr int kToastFadeMs = 500;
double toastOpacityAt(int durationMs, double elapsedMs);
