#include "ui/kit/dialog_rules.h"

#include <algorithm>

QColor statusKindColor(StatusKind kind) {
  switch (kind) {
    case StatusKind::none: return QColor::fromRgba(0xFFB7B7C0);
    case StatusKind::loading: return QColor::fromRgba(0xFF9AB4CF);
    case StatusKind::ok: return QColor::fromRgba(0xFF8ADA8A);
    case StatusKind::error: return QColor::fromRgba(0xFFFF8080);
  }
  return QColor::fromRgba(0xFFB7B7C0);
}

QColor toastTextColor(ToastKind kind) {
  switch (kind) {
    case ToastKind::info: return QColor::fromRgba(0xFFE6E6E6);
    case ToastKind::success: return QColor::fromRgba(0xFF8ADA8A);
    case ToastKind::error: return QColor::fromRgba(0xFFFF8080);
  }
  return QColor::fromRgba(0xFFE6E6E6);
}

QmDialogSize qmDialogSize(double W, double H, double maxWidth, double minWidth) {
  QmDialogSize s;
  s.upper = std::min(std::max(maxWidth, minWidth), 0.92 * W);
  s.lower = std::min(minWidth, s.upper);
  s.maxHeight = 0.9 * H;
  return s;
}

QMarginsF qmDialogPadding(QmDialogLook look, std::optional<QMarginsF> padding) {
  if (padding) return *padding;
  const double p = look == QmDialogLook::nativeDialog ? 20 : 22;
  return QMarginsF(p, p, p, p);
}

double qmDialogTitleGap(QmDialogLook look, std::optional<double> titleGap) {
  if (titleGap) return *titleGap;
  return look == QmDialogLook::card ? 12 : 8;
}

double qmDialogActionsGap(bool actionsAtStart, std::optional<double> actionsGap) {
  if (actionsGap) return *actionsGap;
  return actionsAtStart ? 8 : 20;
}

double toastOpacityAt(int durationMs, double elapsedMs) {
  // The fade animation spans the toast's life, or 500 ms for shorter toasts.
  const double span = durationMs <= kToastFadeMs ? kToastFadeMs : durationMs;
  const double t = std::clamp(elapsedMs / span, 0.0, 1.0);
  const double remaining = durationMs * (1.0 - t);
  if (remaining >= kToastFadeMs) return 1.0;
  return std::clamp(remaining / kToastFadeMs, 0.0, 1.0);
}
