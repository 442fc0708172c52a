#pragma once

#include <QWidget>

// Placed once near the root: switches the studio relief off while the desktop asks for
// high contrast, and shows its child unchanged.
class QmSurfaceScope : public QWidget {
  Q_OBJECT

 public:
  explicit QmSurfaceScope(QWidget *child, QWidget *parent = nullptr);
  QWidget *child() const { return _child; }
  // Reads the high-contrast setting again (the app calls this when the setting changes).
  void rebuild();

 protected:
  void changeEvent(QEvent *event) override;

 private:
  QWidget *_child;
};
