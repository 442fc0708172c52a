// The kit gallery: every component of the studio's look in its states.
#include <QApplication>
#include <QScrollArea>

#include "ui/gallery/kit_gallery.h"
#include "ui/theme/stage_theme.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  applyStageTheme(app, buildStageTheme());
  QScrollArea window;
  window.setWindowTitle(QStringLiteral("Quillmere Vuduvu: kit gallery"));
  window.setWidgetResizable(true);
  window.setWidget(new KitGallery);
  window.resize(1280, 900);
  window.show();
  return app.exec();
}
