#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/kit/licenses.h"
#include "ui/theme/qm_fonts.h"

QWidget *showQuillmereLicensePage(QWidget *context) {
  registerQuillmereLicenses();
  auto *page = new QWidget(context ? context->window() : nullptr, Qt::Window);
  page->setAttribute(Qt::WA_DeleteOnClose, true);
  page->setWindowTitle(QStringLiteral("Quillmere Vuduvu: Software Licenses"));
  auto *col = new QVBoxLayout(page);
  auto *title = new QLabel(QStringLiteral("Quillmere Vuduvu"), page);
  title->setFont(QmFonts::theme(14, QFont::DemiBold));
  col->addWidget(title);
  auto *split = new QSplitter(page);
  auto *list = new QListWidget(split);
  auto *text = new QPlainTextEdit(split);
  text->setReadOnly(true);
  col->addWidget(split, 1);
  QString error;
  const std::vector<LicenseEntry> entries = LicenseRegistry::instance().collect(&error);
  for (const LicenseEntry &e : entries) {
    auto *item = new QListWidgetItem(e.packages.join(", "), list);
    item->setData(Qt::UserRole, e.text);
  }
  QObject::connect(list, &QListWidget::currentItemChanged, text, [text](QListWidgetItem *item) {
    text->setPlainText(item ? item->data(Qt::UserRole).toString() : QString());
  });
  if (!error.isEmpty()) col->addWidget(new QLabel(error, page));
  if (list->count() > 0) list->setCurrentRow(0);
  page->resize(900, 600);
  page->show();
  return page;
}
