// qm_vst3_inspect <module>: loads a VST 3 plug-in in process the way the engine does, sets it up
// for 2 in / 2 out at 48000 Hz with blocks of 256, runs one block of a 1 kHz sine through it and
// prints one JSON line describing it. On failure it prints {"error":…} and exits with 1.

#include "plugins/plugin_json.h"
#include "plugins/vst3_instance.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::printf("%s\n", nlohmann::ordered_json{{"error", message}}.dump().c_str());
    return 1;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: qm_vst3_inspect <module>");
    try {
        constexpr int kFrames = 256;
        constexpr double kRate = 48000.0;
        std::string error;
        daw::Vst3InstanceHandle inst(daw::Vst3Instance::load(argv[1], error));
        if (!inst) return fail(error);
        if (!inst->setupProcessing(2, 2, kRate, kFrames, &error)) return fail(error);
        std::vector<float> in(kFrames), outL(kFrames), outR(kFrames);
        for (int i = 0; i < kFrames; ++i) in[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        inst->process(inputs, outputs, kFrames);
        double sum = 0;
        for (int i = 0; i < kFrames; ++i)
            sum += outL[static_cast<std::size_t>(i)] * outL[static_cast<std::size_t>(i)] +
                   outR[static_cast<std::size_t>(i)] * outR[static_cast<std::size_t>(i)];
        const auto state = inst->getState();
        nlohmann::ordered_json line = {
            {"name", inst->name()},
            {"classId", inst->classId()},
            {"latency", inst->latencySamples()},
            {"tail", inst->tailSamples()},
            {"params", nlohmann::ordered_json::parse(daw::controllerParamsJson(inst->controller(), 400))},
            {"state", state ? hex(*state) : std::string()},
            {"faulted", inst->faulted()},
            {"rms", std::sqrt(sum / (2.0 * kFrames))},
        };
        std::printf("%s\n", line.dump().c_str());
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
