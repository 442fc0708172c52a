#include "persistence/splitter_store.h"

#include <gtest/gtest.h>

using namespace qm::persistence;

TEST(SplitterStores, KeyValueTexts) {
    qm::persistence::MemoryKeyValueStore kv;
    KeyValueSplitterStore store(kv);
    store.write("daw-ui-mixer-height", 106);
    EXPECT_EQ(kv.getString("splitter.daw-ui-mixer-height"), "106.0");
    EXPECT_EQ(store.read("daw-ui-mixer-height"), 106.0);
    for (const char* bad : {"abc", "inf", "nan", "12px", ""}) {
        kv.setString("splitter.k", bad);
        EXPECT_FALSE(store.read("k")) << bad;
    }
    EXPECT_FALSE(store.read("missing"));
    EXPECT_EQ(shortestDoubleText(0.1), "0.1");
}
