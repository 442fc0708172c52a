#include "ui/kit/breakpoints.h"

#include <QWidget>
#include <cmath>

bool qmIsPhoneWidth(double windowWidth) { return !std::isnan(windowWidth) && windowWidth < kQmPhoneWidth; }

double qmTouchHeightFor(double windowWidth, double height) {
  return qmIsPhoneWidth(windowWidth) && height < kQmTouchMinimum ? kQmTouchMinimum : height;
}

double qmWindowWidth(const QWidget *context) {
  if (!context) return std::nan("");
  const QWidget *w = context->window();
  return w ? double(w->width()) : std::nan("");
}

bool qmIsPhone(const QWidget *context) { return qmIsPhoneWidth(qmWindowWidth(context)); }
double qmTouchHeight(const QWidget *context, double height) { return qmTouchHeightFor(qmWindowWidth(context), height); }

WebBreakpoints WebBreakpoints::of(const QWidget *context) { return WebBreakpoints(qmWindowWidth(context)); }
bool WebBreakpoints::wide() const { return std::isnan(_width) || _width > 480; }
