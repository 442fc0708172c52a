#include "graph/rt_event_queue.h"
#include "plugins/tests/test_bundles.h"
#include "plugins/vst3_instance.h"

#include "plugins/fault_guard.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace daw {
namespace {

using testing::TestBundle;

struct InstanceDeleter {
    void operator()(Vst3Instance* inst) const { Vst3Instance::destroy(inst); }
};
using InstancePtr = std::unique_ptr<Vst3Instance, InstanceDeleter>;

InstancePtr loadBundle(const TestBundle& bundle, std::string& error) {
    return InstancePtr(Vst3Instance::load(bundle.path, error));
}

// Planar buffers with the channel pointers a block takes.
struct Planes {
    Planes(int channels, int frames, float value = 0.0f)
        : data(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), value)) {
        for (auto& ch : data) pointers.push_back(ch.data());
    }
    float* const* out() { return pointers.data(); }
    const float* const* in() const { return reinterpret_cast<const float* const*>(pointers.data()); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

TEST(Vst3Loading, FirstAudioClassWithItsIdAndName) {
    TestBundle bundle("qm_test_two_classes");
    ASSERT_TRUE(bundle.loaded());
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    EXPECT_EQ(inst->name(), "QM Test Gain");
    EXPECT_EQ(inst->classId(), "514D54500000C0DE0000000100000001");
    EXPECT_FALSE(inst->instrument());
    // A separate controller, connected both ways and told the component's state.
    EXPECT_TRUE(bundle.logged("factory.setHostContext"));
    EXPECT_TRUE(bundle.logged("factory.createController"));
    EXPECT_TRUE(bundle.logged("component.connect"));
    EXPECT_TRUE(bundle.logged("controller.connect"));
    EXPECT_TRUE(bundle.logged("controller.setComponentState"));
    bundle.clear();
    inst.reset();
    // Teardown in reverse order.
    EXPECT_EQ(bundle.log(),
              "component.disconnect;controller.disconnect;controller.setComponentHandler;controller.terminate;"
              "component.terminate;ModuleExit;");
}

TEST(Vst3Loading, RefusalsNameTheirCause) {
    {
        TestBundle bundle("qm_test_controller_only");
        std::string error;
        EXPECT_FALSE(loadBundle(bundle, error));
        EXPECT_EQ(error, "no Audio Module Class found in " + bundle.path);
        EXPECT_FALSE(bundle.logged("factory.createController"));
    }
    {
        TestBundle bundle("qm_test_connect_fails");
        std::string error;
        EXPECT_FALSE(loadBundle(bundle, error));
        EXPECT_EQ(error, "IConnectionPoint::connect failed");
        EXPECT_TRUE(bundle.logged("component.connect"));
        EXPECT_FALSE(bundle.logged("controller.connect"));
        // What was set up is undone, nothing more.
        EXPECT_EQ(bundle.count("controller.terminate"), 1);
        EXPECT_EQ(bundle.count("component.terminate"), 1);
        EXPECT_FALSE(bundle.logged("component.disconnect"));
    }
    {
        std::string error;
        EXPECT_FALSE(Vst3Instance::load("/nonexistent/none.vst3", error));
        EXPECT_FALSE(error.empty());
        // A shared object that is no plug-in: the loader's own words.
        const std::string notAPlugin = std::string(QM_BINARY_DIR) + "/engine/libquillmere_engine.so";
        EXPECT_FALSE(Vst3Instance::load(notAPlugin, error));
        EXPECT_EQ(error, "The shared library does not export the required 'GetPluginFactory' function");
    }
}

TEST(Vst3Loading, ControllerWithoutConnectionPointLoadsUnconnected) {
    TestBundle bundle("qm_test_no_connection_point");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    EXPECT_FALSE(bundle.logged("component.connect"));
    EXPECT_TRUE(bundle.logged("controller.setComponentState"));
    bundle.clear();
    inst.reset();
    EXPECT_FALSE(bundle.logged("component.disconnect"));
    EXPECT_EQ(bundle.count("controller.terminate"), 1);
}

TEST(Vst3Loading, SingleObjectStillGetsItsComponentState) {
    TestBundle bundle("qm_test_single_object");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    EXPECT_FALSE(bundle.logged("factory.createController"));
    EXPECT_FALSE(bundle.logged("component.connect"));
    EXPECT_FALSE(bundle.logged("controller.connect"));
    EXPECT_TRUE(bundle.logged("controller.setComponentState"));
    EXPECT_EQ(bundle.count("component.initialize"), 1);
}

TEST(Vst3Setup, ChannelCountsAndFailures) {
    struct Case {
        const char* bundle;
        int inputs, outputs;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"qm_test_gain", 2, 2, true, ""},
        {"qm_test_gain", 3, 2, false, "unsupported host channel count"},
        {"qm_test_gain", 2, 0, false, "unsupported host channel count"},
        {"qm_test_six_channels", 2, 2, false,
         "unsupported bus arrangement (6 in / 6 out channels; at most 2 are supported)"},
        {"qm_test_no_set_processing", 2, 2, true, ""},
        {"qm_test_setup_fails", 2, 2, false, "IAudioProcessor::setupProcessing returned 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + " " + std::to_string(c.inputs));
        TestBundle bundle(c.bundle);
        std::string error;
        InstancePtr inst = loadBundle(bundle, error);
        ASSERT_TRUE(inst) << error;
        EXPECT_EQ(inst->setupProcessing(c.inputs, c.outputs, 48000.0, 256, &error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(inst->active(), c.ok);
        if (c.ok) {
            EXPECT_EQ(inst->tailSamples(), 1000u);
            EXPECT_EQ(inst->latencySamples(), 64u);
        }
    }
}

TEST(Vst3Blocks, LongBlocksAreCutAtThePreparedMaximum) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    Planes in(2, 1000), out(2, 1000);
    for (int i = 0; i < 1000; ++i) in.data[0][static_cast<std::size_t>(i)] = in.data[1][static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i);
    inst->process(in.in(), out.out(), 64);
    bundle.clear();
    inst->process(in.in(), out.out(), 1000);
    const auto blocks = bundle.blocks();
    ASSERT_EQ(blocks.size(), 4u);
    const int frames[] = {256, 256, 256, 232};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(blocks[i].frames, frames[i]);
    EXPECT_EQ(blocks[0].time, 64);
    EXPECT_EQ(blocks[1].time, 64 + 256);
    // The plug-in's 0 dB default leaves the samples as they came, piece after piece.
    for (int i = 0; i < 1000; ++i) ASSERT_NEAR(out.data[1][static_cast<std::size_t>(i)], in.data[1][static_cast<std::size_t>(i)], 1e-5);
}

TEST(Vst3Blocks, MonoInFillsBothAndMonoOutTakesLeft) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(1, 2, 48000.0, 256, &error)) << error;
    Planes in(1, 16, 0.5f), out(2, 16);
    inst->process(in.in(), out.out(), 16);
    EXPECT_NEAR(out.data[0][5], 0.5f, 1e-5);
    EXPECT_NEAR(out.data[1][5], 0.5f, 1e-5);

    InstancePtr mono = loadBundle(bundle, error);
    ASSERT_TRUE(mono && mono->setupProcessing(2, 1, 48000.0, 256, &error)) << error;
    Planes stereo(2, 16), monoOut(1, 16);
    std::fill(stereo.data[0].begin(), stereo.data[0].end(), 0.25f);
    std::fill(stereo.data[1].begin(), stereo.data[1].end(), -0.75f);
    mono->process(stereo.in(), monoOut.out(), 16);
    EXPECT_NEAR(monoOut.data[0][3], 0.25f, 1e-5);
}

TEST(Vst3Blocks, EditsReachTheProcessorSixtyFourParametersABlock) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    for (Steinberg::uint32 id = 0; id < 1500; ++id) inst->componentHandler()->performEdit(id, 0.5);
    EXPECT_EQ(inst->editCount(), 1500u);
    Planes in(2, 32, 1.0f), out(2, 32);
    for (int i = 0; i < 20; ++i) inst->process(in.in(), out.out(), 32);
    int total = 0;
    for (const auto& b : bundle.blocks()) {
        EXPECT_LE(b.params, 64);
        total += b.params;
    }
    EXPECT_EQ(total, 1024);
    // Parameter 0 ("Gain") was among them: 0.5 is -24 dB.
    EXPECT_NEAR(out.data[0][0], std::pow(10.0, -24.0 / 20.0), 1e-4);

    // Several edits of one parameter reach the processor in the order made: the last one holds.
    for (double value : {0.9, 0.1, 0.75}) inst->componentHandler()->performEdit(0, value);
    inst->process(in.in(), out.out(), 32);
    EXPECT_NEAR(out.data[0][0], std::pow(10.0, (-60.0 + 72.0 * 0.75) / 20.0), 1e-4);
}

TEST(Vst3Faults, RealtimeCrashIsBypassedAndCountedOnce) {
    TestBundle bundle("qm_test_crash");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    const std::uint64_t faultsBefore = pluginFaultCount();
    const std::uint64_t postedBefore = RtEventQueue::instance().postedCount(RtEventQueue::kPluginFaulted);
    Planes in(2, 128, 0.3f), out(2, 128);
    for (int i = 0; i < 10; ++i) {
        std::fill(out.data[0].begin(), out.data[0].end(), 9.0f);
        inst->process(in.in(), out.out(), 128);
        ASSERT_EQ(out.data[0][100], 0.3f);
    }
    EXPECT_TRUE(inst->faulted());
    EXPECT_EQ(pluginFaultCount(), faultsBefore + 1);
    EXPECT_EQ(RtEventQueue::instance().postedCount(RtEventQueue::kPluginFaulted), postedBefore + 1);
}

TEST(Vst3Faults, AudioThreadsTakeTheirGuardStackFromThePoolAndGiveItBack) {
    TestBundle bundle("qm_test_crash");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    // Loading filled the pool, so a new audio thread's first (crashing) block allocates no stack.
    const std::size_t pooled = qm::plugins::pooledFaultGuardStacks();
    ASSERT_GT(pooled, 0u);
    std::size_t duringBlock = 0;
    std::thread audio([&] {
        Planes in(2, 64, 0.3f), out(2, 64);
        inst->process(in.in(), out.out(), 64);
        duringBlock = qm::plugins::pooledFaultGuardStacks();
    });
    audio.join();
    EXPECT_TRUE(inst->faulted());
    EXPECT_EQ(duringBlock, pooled - 1);
    EXPECT_EQ(qm::plugins::pooledFaultGuardStacks(), pooled) << "an ended thread returns its stack";
}

TEST(Vst3Faults, OfflineCrashReachesTheCaller) {
    TestBundle bundle("qm_test_crash");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    ASSERT_TRUE(inst->setProcessingMode(true, error)) << error;
    Planes in(2, 64, 0.3f), out(2, 64);
    try {
        inst->process(in.in(), out.out(), 64);
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "QM Test Gain: process() raised a structured exception");
    }
    EXPECT_FALSE(inst->faulted());
}

TEST(Vst3Faults, FailingResultLeavesTheInputInRealtimeAndRaisesOffline) {
    TestBundle bundle("qm_test_process_fails");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    Planes in(2, 32, 0.3f), out(2, 32);
    EXPECT_EQ(inst->process(in.in(), out.out(), 32), Steinberg::kResultFalse);
    EXPECT_EQ(out.data[0][5], 0.3f);
    EXPECT_EQ(out.data[1][31], 0.3f);
    EXPECT_FALSE(inst->faulted());
    ASSERT_TRUE(inst->setProcessingMode(true, error)) << error;
    try {
        inst->process(in.in(), out.out(), 32);
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "QM Test Gain: offline process() returned 1");
    }
    ASSERT_TRUE(inst->setProcessingMode(false, error)) << error;
    EXPECT_TRUE(inst->active());
}

TEST(Vst3Setup, ModeSwitchOnlyOnTheOwnerThread) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst && inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    bundle.clear();
    bool ok = true;
    std::thread([&] { ok = inst->setProcessingMode(true, error); }).join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Processing mode must be configured on the plugin's owning UI thread");
    EXPECT_EQ(bundle.log(), "");
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

TEST(Vst3State, ChunkRoundTripAndRefusals) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    const auto chunk = inst->getState();
    ASSERT_TRUE(chunk.has_value());
    // The gain component writes its normalised gain (8 bytes); its controller writes nothing.
    ASSERT_EQ(chunk->size(), 16u + 8u);
    EXPECT_EQ(std::string(chunk->begin(), chunk->begin() + 8), "DAWFX001");
    EXPECT_EQ((*chunk)[8], 8);
    EXPECT_EQ((*chunk)[12], 0);

    bundle.clear();
    EXPECT_TRUE(inst->setState(*chunk));
    EXPECT_EQ(bundle.log(), "component.setState;controller.setComponentState;");

    // Lengths one byte off either way: refused before the plug-in sees anything.
    bundle.clear();
    std::vector<std::uint8_t> shorter(chunk->begin(), chunk->end() - 1);
    std::vector<std::uint8_t> longer = *chunk;
    longer.push_back(0);
    EXPECT_FALSE(inst->setState(shorter));
    EXPECT_FALSE(inst->setState(longer));
    EXPECT_EQ(bundle.log(), "");

    // No component bytes (A = 0): an empty component state, and the controller part still passes.
    std::vector<std::uint8_t> empty(chunk->begin(), chunk->begin() + 16);
    empty[8] = 0;
    bundle.clear();
    EXPECT_TRUE(inst->setState(empty));
    EXPECT_TRUE(bundle.logged("component.setState"));
    EXPECT_TRUE(bundle.logged("controller.setComponentState"));

    // Bare bytes are the component's state: -24 dB (0.5) reaches the processor.
    const double half = 0.5;
    std::vector<std::uint8_t> bare(reinterpret_cast<const std::uint8_t*>(&half),
                                   reinterpret_cast<const std::uint8_t*>(&half) + sizeof half);
    EXPECT_TRUE(inst->setState(bare));
    EXPECT_TRUE(bundle.logged("component.setState"));
    ASSERT_TRUE(inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    Planes in(2, 8, 1.0f), out(2, 8);
    inst->process(in.in(), out.out(), 8);
    EXPECT_NEAR(out.data[0][0], std::pow(10.0, -24.0 / 20.0), 1e-4);
}

TEST(Vst3State, RejectingPluginRefusesTheChunk) {
    TestBundle bundle("qm_test_reject");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    const auto chunk = inst->getState();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_FALSE(inst->setState(*chunk));
    EXPECT_TRUE(bundle.logged("component.setState"));
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

TEST(Vst3Editor, GainViewIsAFixedSizeX11View) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    Steinberg::IPlugView* view = inst->createEditor();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultOk);
    EXPECT_NE(view->isPlatformTypeSupported("HWND"), Steinberg::kResultOk);
    Steinberg::ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), Steinberg::kResultOk);
    EXPECT_EQ(rect.right - rect.left, 200);
    EXPECT_EQ(rect.bottom - rect.top, 150);
    EXPECT_NE(view->canResize(), Steinberg::kResultOk);
    view->release();
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

// A virtual X display for the editor tests: Xvfb tells its display number on a pipe.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const char* path : {"/usr/bin/Xvfb", "/bin/Xvfb"}) {
            if (::posix_spawn(&pid_, path, nullptr, nullptr, argv.data(), environ) == 0) break;
            pid_ = -1;
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        // Xvfb writes the number and a line feed once it accepts clients; end of file means it failed.
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(Vst3Editor, GainEditorOpensAsAChildOfTheHostWindowAndGoesOnRemoval) {
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "Xvfb could not start";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    xcb_connection_t* x = xcb_connect(display.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t host = xcb_generate_id(x);
    // The host window reports its children's creation and destruction, so the test waits on them.
    const std::uint32_t events[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, host, screen->root, 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, events);
    xcb_map_window(x, host);
    xcb_flush(x);
    const auto children = [&] {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, host), nullptr);
        if (!tree) return out;
        const xcb_window_t* c = xcb_query_tree_children(tree);
        out.assign(c, c + xcb_query_tree_children_length(tree));
        std::free(tree);
        return out;
    };

    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    Steinberg::IPlugView* view = inst->createEditor();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(host)),
                             Steinberg::kPlatformTypeX11EmbedWindowID),
              Steinberg::kResultOk);
    // The plug-in makes its window over its own connection: wait for the server's notice of it.
    // (The display is private to this test and its server outlives the wait.)
    const auto waitForEvent = [&](std::uint8_t type) {
        while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
            const bool match = (event->response_type & 0x7f) == type;
            std::free(event);
            if (match) return true;
        }
        return false;
    };
    const auto childCountBecomes = [&](std::size_t n, std::uint8_t notice) {
        return waitForEvent(notice) && children().size() == n;
    };
    ASSERT_TRUE(childCountBecomes(1, XCB_MAP_NOTIFY));
    const auto opened = children();
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, opened[0]), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->width, 200);
    EXPECT_EQ(geometry->height, 150);
    std::free(geometry);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, opened[0]), nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attributes);

    EXPECT_EQ(view->removed(), Steinberg::kResultOk);
    EXPECT_TRUE(childCountBecomes(0, XCB_DESTROY_NOTIFY));
    view->release();
    xcb_destroy_window(x, host);
    xcb_disconnect(x);
    ::unsetenv("DISPLAY");
}

TEST(Vst3Setup, SynthIsAnInstrumentWithoutAudioInput) {
    TestBundle bundle("qm_test_synth");
    std::string error;
    InstancePtr inst = loadBundle(bundle, error);
    ASSERT_TRUE(inst) << error;
    EXPECT_EQ(inst->name(), "QM Test Synth");
    EXPECT_TRUE(inst->instrument());
    ASSERT_TRUE(inst->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    EXPECT_EQ(inst->latencySamples(), 64u);
    EXPECT_EQ(inst->tailSamples(), 4800u);
    // No notes reach it through a plain block: it flags its outputs silent without writing
    // them, and the host channels get zeros instead of the input they held.
    Planes in(2, 64, 0.5f), out(2, 64);
    inst->process(in.in(), out.out(), 64);
    EXPECT_EQ(out.data[0][10], 0.0f);
    EXPECT_EQ(out.data[1][63], 0.0f);
    Vst3Instance::pollOwned();
    EXPECT_EQ(inst->tailSamples(), 4800u);
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

TEST(Vst3Loading, InstancesOfOneModuleShareIt) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    InstancePtr first = loadBundle(bundle, error);
    InstancePtr second = loadBundle(bundle, error);
    ASSERT_TRUE(first && second) << error;
    EXPECT_EQ(bundle.count("ModuleEntry"), 1);
    first.reset();
    EXPECT_EQ(bundle.count("ModuleExit"), 0);
    second.reset();
    EXPECT_EQ(bundle.count("ModuleExit"), 1);
}

}  // namespace
}  // namespace daw
