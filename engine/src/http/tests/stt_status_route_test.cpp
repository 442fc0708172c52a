// The speech model status of the running engine program: what the start-up load found.

#include "http/tests/http_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;
using qmtest::HttpEngine;
using qmtest::tokenHeader;

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

json sttStatus(const HttpEngine& engine) {
    auto client = engine.client();
    auto response = client.Get("/api/stt/status", tokenHeader());
    if (!response || response->status != 200) return json();
    EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");
    return json::parse(response->body);
}

TEST(SttStatusRoute, MissingByDefaultReadyWithAModelFailedOnMemory) {
    {
        HttpEngine engine;
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        ASSERT_TRUE(engine.process.waitForLog("[stt] model not installed")) << engine.process.log();
        const json status = sttStatus(engine);
        EXPECT_EQ(status.value("state", ""), "missing");
        EXPECT_NE(status.value("modelDir", "").find("parakeet-tdt-110m-int8"), std::string::npos);
        EXPECT_EQ(status.value("error", "").rfind("Speech-to-text model not installed (missing encoder.int8.onnx, ", 0), 0u);
    }

    const auto models = std::filesystem::temp_directory_path() / ("qm_stt_route_" + std::to_string(::getpid()));
    const auto folder = models / "parakeet-tdt-110m-int8";
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
        writeFile(folder / name, "x");
    }
    const std::vector<std::string> env = {"DAW_STT_MODEL_DIR=" + folder.string(),
                                          std::string("DAW_STT_RECOGNIZER_LIB=") + QM_FAKE_RECOGNIZER,
                                          "DAW_TEST_AVAILABLE_MEMORY_BYTES=100000000000"};
    {
        HttpEngine engine({}, env);
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        ASSERT_TRUE(engine.process.waitForLog("[stt] parakeet (parakeet-tdt-110m-int8) ready: load ")) << engine.process.log();
        const json status = sttStatus(engine);
        EXPECT_EQ(status.value("state", ""), "ready");
        EXPECT_EQ(status.value("model", ""), "parakeet (parakeet-tdt-110m-int8)");
        EXPECT_EQ(status.value("modelDir", ""), folder.string());
        EXPECT_GE(status.value("loadMs", -1), 0);
        EXPECT_GE(status.value("threads", 0), 1);
    }
    {
        HttpEngine engine({"--stt-recognizer-lib", QM_FAKE_RECOGNIZER},
                          {"DAW_STT_MODEL_DIR=" + folder.string(), "DAW_TEST_AVAILABLE_MEMORY_BYTES=1000"});
        ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
        ASSERT_TRUE(engine.process.waitForLog("[stt] model failed")) << engine.process.log();
        const json status = sttStatus(engine);
        EXPECT_EQ(status.value("state", ""), "failed");
        EXPECT_NE(status.value("error", "").find("needs about 256 MB of memory, but only 0 MB"), std::string::npos)
            << status.dump();
    }
    std::error_code ec;
    std::filesystem::remove_all(models, ec);
}

}  // namespace
