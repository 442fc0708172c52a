#include "ui/kit/kit_accessibility.h"

#include <QAccessibleWidget>

#include "ui/kit/layout_widgets.h"
#include "ui/kit/level_meter.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/kit/web_kit.h"

namespace {

// One node per kit control: its painted content is hidden below it.
class KitAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  KitAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  int childCount() const override { return 0; }
  QAccessibleInterface *child(int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      if (auto *m = qobject_cast<LevelMeter *>(widget())) return m->accessibleValue();
      if (auto *r = qobject_cast<ReadoutMeter *>(widget())) return r->accessibleValue();
      if (auto *s = qobject_cast<QmSlider *>(widget())) return s->readoutText();
      return widget()->accessibleDescription();
    }
    if (t == QAccessible::Name && qobject_cast<QmToastView *>(widget()))
      return static_cast<QmToastView *>(widget())->message();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (auto *t = qobject_cast<QmToggle *>(widget())) {
      s.checkable = true;
      s.checked = t->checked();
    }
    return s;
  }

  QStringList actionNames() const override {
    if (!widget()->isEnabled()) return {};
    if (qobject_cast<SplitterHandle *>(widget())) return {increaseAction(), decreaseAction()};
    if (qobject_cast<QmSlider *>(widget())) return {increaseAction(), decreaseAction()};
    if (qobject_cast<QmFocusable *>(widget()) || qobject_cast<LevelMeter *>(widget())) return {pressAction()};
    return {};
  }

  void doAction(const QString &name) override {
    if (!widget()->isEnabled()) return;
    QWidget *w = widget();
    if (auto *h = qobject_cast<SplitterHandle *>(w)) {
      if (name == increaseAction()) h->increase();
      if (name == decreaseAction()) h->decrease();
    } else if (auto *s = qobject_cast<QmSlider *>(w)) {
      s->stepBy(name == increaseAction() ? 1 : -1);
    } else if (auto *m = qobject_cast<LevelMeter *>(w)) {
      if (name == pressAction()) m->clearClip();
    } else if (auto *f = qobject_cast<QmFocusable *>(w)) {
      if (name == pressAction()) f->accessiblePress();
    }
  }

  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface && qobject_cast<QmSlider *>(widget()))
      return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // The slider's value.
  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant &value) override { slider()->setValueFromAssistive(value.toDouble()); }
  QVariant maximumValue() const override { return slider()->model().max; }
  QVariant minimumValue() const override { return slider()->model().min; }
  QVariant minimumStepSize() const override { return slider()->model().step; }

 private:
  QmSlider *slider() const { return static_cast<QmSlider *>(widget()); }
};

QAccessibleInterface *factory(const QString &className, QObject *object) {
  auto *w = qobject_cast<QWidget *>(object);
  if (!w) return nullptr;
  static const QHash<QString, QAccessible::Role> roles{
      {"QmButton", QAccessible::Button},       {"QmToggle", QAccessible::Button},
      {"QmTap", QAccessible::Button},          {"WebButton", QAccessible::Button},
      {"PageBackButton", QAccessible::Button}, {"SettingsBtn", QAccessible::Button},
      {"IconBtn", QAccessible::Button},        {"SettingsCheckRow", QAccessible::CheckBox},
      {"QmSlider", QAccessible::Slider},       {"LevelMeter", QAccessible::Indicator},
      {"ReadoutMeter", QAccessible::StaticText}, {"SplitterHandle", QAccessible::Splitter},
      {"QmToastView", QAccessible::Notification}};
  auto it = roles.constFind(className);
  if (it == roles.constEnd()) return nullptr;
  return new KitAccessible(w, *it);
}

}  // namespace

void installQmAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  Q_UNUSED(installed);
}
