// Entry of the widget tests: one offscreen QApplication for the whole run.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  char runtimeDir[] = "/tmp/qm-ui-XXXXXX";  // 0700, as Qt wants, so it stays quiet
  if (mkdtemp(runtimeDir)) qputenv("XDG_RUNTIME_DIR", runtimeDir);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
