#include "ui/theme/qm_surface_scope.h"

#include <QEvent>
#include <QVBoxLayout>

#include "ui/theme/platform_prefs.h"
#include "ui/theme/qm_surface.h"

QmSurfaceScope::QmSurfaceScope(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (_child) layout->addWidget(_child);
  rebuild();
}

void QmSurfaceScope::rebuild() {
  QmSurface::enabled = !QmPlatformPrefs::highContrast();
  update();
}

void QmSurfaceScope::changeEvent(QEvent *event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) rebuild();
  QWidget::changeEvent(event);
}
