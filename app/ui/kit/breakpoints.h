#pragma once

class QWidget;

// The studio kit's phone layout: a window narrower than 600 logical pixels.
constexpr double kQmPhoneWidth = 600;
constexpr double kQmTouchMinimum = 32;

bool qmIsPhoneWidth(double windowWidth);  // NaN is not a phone
double qmTouchHeightFor(double windowWidth, double height);
// The same rules read from the window the widget sits in.
bool qmIsPhone(const QWidget *context);
double qmTouchHeight(const QWidget *context, double height);
double qmWindowWidth(const QWidget *context);

// The web-style kit's larger touch targets at 480 logical pixels and below.
class WebBreakpoints {
 public:
  static WebBreakpoints of(double width) { return WebBreakpoints(width); }
  static WebBreakpoints of(const QWidget *context);
  double width() const { return _width; }
  bool wide() const;  // above 480, or unknown (NaN)
  double controlHeight() const { return wide() ? 42 : 52; }
  double glyphSize() const { return wide() ? 20 : 22; }

 private:
  explicit WebBreakpoints(double width) : _width(width) {}
  double _width;
};
