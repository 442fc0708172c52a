// The rules of the HTTP API that need no server: pairing codes over time, model and backend
// choice, the child's environment, the memory check and the adapter order.

#include "http/llm_server.h"
#include "http/network_info.h"
#include "http/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr std::int64_t kSecond = 1000000000;

TEST(PairingStore, CodesExpireAreEvictedAndVoidedAfterFailures) {
    int next = 0;
    PairingCodeStore store([&](std::size_t) { return "0000000" + std::to_string(next++); });
    const std::int64_t t0 = 1000 * kSecond;

    const std::string a = store.issue(t0);
    EXPECT_FALSE(store.redeem(a, t0 + 120 * kSecond)) << "120 s after issue it is gone";
    const std::string b = store.issue(t0);
    EXPECT_FALSE(store.redeem(b + " ", t0));
    EXPECT_FALSE(store.redeem(b + "0", t0));
    EXPECT_TRUE(store.redeem(b, t0 + 119 * kSecond));
    EXPECT_FALSE(store.redeem(b, t0)) << "one redemption per code";

    // The fifth failed redemption, wherever it comes from, voids what is outstanding.
    PairingCodeStore fresh([&](std::size_t) { return "1000000" + std::to_string(next++); });
    const std::string c = fresh.issue(t0), d = fresh.issue(t0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(fresh.redeem("guess" + std::to_string(i), t0));
    EXPECT_TRUE(fresh.redeem(c, t0));
    EXPECT_FALSE(fresh.redeem("guess", t0));
    EXPECT_FALSE(fresh.redeem(d, t0));
    const std::string e = fresh.issue(t0);
    EXPECT_TRUE(fresh.redeem(e, t0));

    for (char ch : randomDigits(64)) EXPECT_TRUE(ch >= '0' && ch <= '9');
}

TEST(LlmRules, ModelNamesAndChoice) {
    for (const char* bad : {"../x.gguf", "a/b.gguf", "C:x.gguf", "a\\b.gguf", "model.GGUF", "model.bin", ""})
        EXPECT_FALSE(isValidModelName(bad)) << bad;
    EXPECT_FALSE(isValidModelName(std::string(196, 'm') + ".gguf"));
    EXPECT_TRUE(isValidModelName(std::string(195, 'm') + ".gguf"));

    const std::vector<std::string> names = {"b.gguf", "a.gguf", "B.gguf"};
    EXPECT_EQ(chooseModelName("", "a.gguf", names), "a.gguf");
    EXPECT_EQ(chooseModelName("", "missing.gguf", names), "B.gguf");
    EXPECT_EQ(chooseModelName("x.gguf", "a.gguf", names), "x.gguf");
    EXPECT_EQ(chooseModelName("", "a.gguf", {}), "");
}

TEST(LlmRules, BackendsAndArguments) {
    LlmHardwareInfo both;
    both.hasNvidia = both.hasAmd = true;
    LlmHardwareInfo amd;
    amd.hasAmd = true;
    const LlmHardwareInfo none;
    struct Case {
        const char* requested;
        const LlmHardwareInfo& hardware;
        const char* backend;
    };
    const std::vector<Case> cases = {{"CUDA", none, "cuda"},   {"cpu", both, "degraded_cpu"},
                                     {"degraded_cpu", amd, "degraded_cpu"}, {"", both, "cuda"},
                                     {"", amd, "vulkan"},      {"tpu", none, "degraded_cpu"}};
    for (const auto& c : cases) EXPECT_EQ(LlmServer::selectBackend(c.requested, c.hardware), c.backend) << c.requested;

    const auto args = LlmServer::commandLine("/m/x.gguf", "degraded_cpu", 58081);
    ASSERT_EQ(args.size(), 21u);
    EXPECT_EQ(args[5], "0");
    EXPECT_EQ(args.back(), "58081");
    EXPECT_EQ(LlmServer::commandLine("/m/x.gguf", "cuda", 1)[5], "99");
}

TEST(LlmRules, ChildEnvironmentCarriesNoEngineSecrets) {
    const auto env = LlmServer::childEnvironment(
        {"PATH=/bin", "DAW_WS_TOKEN=secret", "Llama_Api_Key=old", "home=x", "HOME=/h", "CUDA_VISIBLE_DEVICES=0"}, "k");
    EXPECT_EQ(env, (std::vector<std::string>{"CUDA_VISIBLE_DEVICES=0", "HOME=/h", "LLAMA_API_KEY=k", "PATH=/bin"}));
}

TEST(NetworkRules, ClassificationOrderAndMasks) {
    struct Case {
        AdapterFacts facts;
        bool isVirtual, isPhysicalLan;
    };
    const std::vector<Case> cases = {
        {{"Ethernet Virtual", false, false}, true, false}, {{"my ethernet", false, false}, false, false},
        {{"VMWARE net", false, false}, true, false},       {{"Wi-Fi", false, false}, false, true},
        {{"eth0", false, true}, false, true},              {{"docker0", true, false}, true, false},
        {{"veth1", true, true}, true, false},
    };
    for (const auto& c : cases) {
        bool v = false, lan = false;
        classifyAdapter(c.facts, v, lan);
        EXPECT_EQ(v, c.isVirtual) << c.facts.name;
        EXPECT_EQ(lan, c.isPhysicalLan) << c.facts.name;
    }
    std::vector<NetworkAdapterInfo> adapters = {
        {"b", "1", "", false, true, false}, {"ab", "2", "", true, false, false}, {"a", "3", "", false, true, false},
        {"virt", "4", "", true, false, true}};
    sortAdapters(adapters);
    std::string order;
    for (const auto& a : adapters) order += a.address;
    EXPECT_EQ(order, "4312");
    EXPECT_EQ(netmaskForPrefix(24), "255.255.255.0");
    EXPECT_EQ(netmaskForPrefix(0), "0.0.0.0");
    EXPECT_EQ(netmaskForPrefix(33), "");
}

// Both answers list the same addresses of the same adapters; only the names (and what the flags
// are read from) follow the naming.
TEST(NetworkRules, BothNamingsListTheSameAddresses) {
    const EngineConfig config;
    const NetworkInfo byInterface = buildNetworkInfo(config, AdapterNaming::InterfaceName);
    const NetworkInfo byLabel = buildNetworkInfo(config, AdapterNaming::ReadableLabel);
    ASSERT_EQ(byInterface.adapters.size(), byLabel.adapters.size());
    EXPECT_EQ(byInterface.preferredAddress, byLabel.preferredAddress);
    EXPECT_EQ(byInterface.webUrl, byLabel.webUrl);
    for (const auto& raw : byInterface.adapters) {
        const std::string label = adapterLabel(raw.name);
        const auto same = std::find_if(byLabel.adapters.begin(), byLabel.adapters.end(), [&](const auto& a) {
            return a.address == raw.address && a.name == label;
        });
        ASSERT_NE(same, byLabel.adapters.end()) << raw.name << " " << raw.address;
        EXPECT_EQ(same->netmask, raw.netmask);
        EXPECT_EQ(same->isRecommended, raw.isRecommended);
        EXPECT_EQ(same->isVirtual, isVirtualAdapterName(label));
    }
}

}  // namespace
