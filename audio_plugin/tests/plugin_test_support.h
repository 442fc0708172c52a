#pragma once
// What the plug-in tests share: a link source with a fixed answer and a QCoreApplication main.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "watchers.h"

namespace qm::audio_plugin::testing {

struct FixedLink final : NetworkLinkMonitor::Source {
  explicit FixedLink(LinkState s = {}) : state(std::move(s)) {}
  bool start(std::function<void()>) override { return true; }
  void stop() override {}
  LinkState classify() override { return state; }
  LinkState state;
};

}  // namespace qm::audio_plugin::testing

// Tests that turn the event loop define their main with this.
#define QM_PLUGIN_TEST_MAIN()                        \
  int main(int argc, char** argv) {                  \
    QCoreApplication app(argc, argv);                \
    ::testing::InitGoogleTest(&argc, argv);          \
    return RUN_ALL_TESTS();                          \
  }
