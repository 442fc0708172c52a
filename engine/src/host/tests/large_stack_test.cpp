// The large-stack runner: deep work from a small-stack thread, and failures carried back.

#include "host/export_frame.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <stdexcept>

namespace {

// Touches 8 MiB of stack: more than a 256 KiB thread has, well within the runner's 16 MiB.
int deepWork() {
    volatile char block[8 * 1024 * 1024];
    std::memset(const_cast<char*>(block), 1, sizeof(block));
    return block[sizeof(block) - 1];
}

void* fromSmallStack(void* result) {
    engine_host::runOnLargeStack([&] { *static_cast<int*>(result) = deepWork(); });
    return nullptr;
}

TEST(LargeStackRunner, RunsDeepWorkForASmallStackCaller) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    int result = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &fromSmallStack, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(result, 1);
}

TEST(LargeStackRunner, RethrowsTheWorksFailureOnTheCaller) {
    EXPECT_THROW(engine_host::runOnLargeStack([] { throw std::runtime_error("bad"); }), std::runtime_error);
}

}  // namespace
