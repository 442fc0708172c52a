#pragma once

#include <QMap>
#include <QStringList>
#include <QWidget>

// Every kit component in its states, one section per family. The sections are plain widgets
// so screenshot tests can grab them one by one; key widgets carry object names.
class KitGallery : public QWidget {
  Q_OBJECT

 public:
  explicit KitGallery(QWidget *parent = nullptr);
  QStringList sectionNames() const { return _order; }
  QWidget *section(const QString &name) const { return _sections.value(name); }

 private:
  QWidget *addSection(const QString &name, QWidget *content);
  QWidget *buttons();
  QWidget *toggles();
  QWidget *sliders();
  QWidget *dropdowns();
  QWidget *dialogs();
  QWidget *toasts();
  QWidget *menus();
  QWidget *meters();
  QWidget *layoutHelpers();
  QWidget *surfaces();
  QWidget *web();

  QStringList _order;
  QMap<QString, QWidget *> _sections;
};
