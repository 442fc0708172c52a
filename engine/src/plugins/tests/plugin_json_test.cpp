#include "plugins/plugin_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace daw {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

void copyText(String128 to, const std::u16string& from) {
    std::memset(to, 0, sizeof(String128));
    std::memcpy(to, from.data(), std::min<std::size_t>(from.size(), 127) * sizeof(char16_t));
}

// An edit controller with a parameter table and, when it has programs, one program list.
class FakeController final : public IEditController, public IUnitInfo {
public:
    struct Param {
        std::u16string title;
        int32 flags = ParameterInfo::kCanAutomate;
        int32 steps = 0;
        double value = 0.25;
        UnitID unit = kRootUnitId;
    };
    std::vector<Param> params;
    int32 programCount = 0;  // 0: no IUnitInfo

    tresult queryInterface(const TUID iid, void** obj) override {
        if (uidEquals(iid, IUnitInfo_iid.bytes) && programCount > 0) {
            *obj = static_cast<IUnitInfo*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult setComponentState(IBStream*) override { return kResultOk; }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }
    int32 getParameterCount() override { return static_cast<int32>(params.size()); }
    tresult getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index < 0 || index >= getParameterCount()) return kInvalidArgument;
        const Param& p = params[static_cast<std::size_t>(index)];
        std::memset(&info, 0, sizeof info);
        info.id = static_cast<ParamID>(100 + index);
        copyText(info.title, p.title);
        copyText(info.units, u"dB");
        info.stepCount = p.steps;
        info.defaultNormalizedValue = 0.5;
        info.flags = p.flags;
        info.unitId = p.unit;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID, ParamValue, String128 text) override {
        copyText(text, u"-6.0");
        return kResultOk;
    }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue getParamNormalized(ParamID id) override { return params[id - 100].value; }
    tresult setParamNormalized(ParamID, ParamValue) override { return kResultOk; }
    tresult setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* createView(FIDString) override { return nullptr; }

    int32 getUnitCount() override { return 1; }
    tresult getUnitInfo(int32, UnitInfo& info) override {
        info = UnitInfo{};
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        info.programListId = 7;
        return kResultOk;
    }
    int32 getProgramListCount() override { return 1; }
    tresult getProgramListInfo(int32, ProgramListInfo& info) override {
        info = ProgramListInfo{};
        info.id = 7;
        info.programCount = programCount;
        return kResultOk;
    }
    tresult getProgramName(ProgramListID, int32 index, String128 name) override {
        const std::string n = "P" + std::to_string(index);
        copyText(name, std::u16string(n.begin(), n.end()));
        return kResultOk;
    }
    tresult getProgramInfo(ProgramListID, int32, CString, String128) override { return kNotImplemented; }
    tresult hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
    tresult getProgramPitchName(ProgramListID, int32, int16, String128) override { return kNotImplemented; }
    UnitID getSelectedUnit() override { return kRootUnitId; }
    tresult selectUnit(UnitID) override { return kResultOk; }
    tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override { return kNotImplemented; }
    tresult setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }
};

TEST(PluginJson, QuotingEscapesAndRepairsSurrogates) {
    struct Case {
        std::u16string text;
        int limit;
        std::string json;
    };
    const Case cases[] = {
        {u"a\"b\\c\td\U0001F600", 128, "\"a\\\"b\\\\c\\u0009d\xF0\x9F\x98\x80\""},
        {u"ab\xD83D", 128, "\"ab\xEF\xBF\xBD\""},          // high surrogate at the end
        {u"\xDE00x", 128, "\"\xEF\xBF\xBDx\""},            // low surrogate alone
        {u"\U0001F600", 1, "\"\xEF\xBF\xBD\""},            // the pair cut by the limit
        {u"abcdef", 3, "\"abc\""},
        {u"\u00e9", 128, "\"\xC3\xA9\""},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonQuoteUtf16(c.text.c_str(), c.limit), c.json);
}

TEST(PluginJson, ParametersSkipHiddenAndReadOnlyUpToTheLimit) {
    FakeController controller;
    EXPECT_EQ(controllerParamsJson(nullptr, 400), "[]");
    controller.params.push_back({u"Gain", ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, 0, 0.25, 0});
    controller.params.push_back({u"Hidden", ParameterInfo::kIsHidden, 0, 0.0, 0});
    controller.params.push_back({u"Meter", ParameterInfo::kIsReadOnly, 0, 0.0, 0});
    EXPECT_EQ(controllerParamsJson(&controller, 400),
              "[{\"id\":100,\"t\":\"Gain\",\"u\":\"dB\",\"v\":0.25,\"d\":0.5,\"s\":0,\"a\":1,\"p\":0,\"b\":1,"
              "\"x\":\"-6.0\"}]");
    for (int i = 0; i < 500; ++i) controller.params.push_back({u"P", 0, 0, 0.0, 0});
    const std::string json = controllerParamsJson(&controller, 400);
    std::size_t objects = 0;
    for (auto at = json.find("{\"id\""); at != std::string::npos; at = json.find("{\"id\"", at + 1)) ++objects;
    EXPECT_EQ(objects, 400u);
}

TEST(PluginJson, ProgramsRoundTheCurrentStepAwayFromZero) {
    FakeController controller;
    controller.params.push_back({u"Gain", 0, 0, 0.0, 0});
    controller.programCount = 10;
    EXPECT_EQ(controllerProgramsJson(&controller, 4096), "{}");  // no program-change parameter
    controller.params.push_back({u"Program", ParameterInfo::kIsProgramChange, 9, 0.5, 0});
    EXPECT_EQ(controllerProgramsJson(&controller, 4096),
              "{\"param\":101,\"list\":7,\"steps\":9,\"cur\":5,\"programs\":[\"P0\",\"P1\",\"P2\",\"P3\",\"P4\","
              "\"P5\",\"P6\",\"P7\",\"P8\",\"P9\"]}");
    // The current program is clamped into the names given.
    EXPECT_EQ(controllerProgramsJson(&controller, 3),
              "{\"param\":101,\"list\":7,\"steps\":9,\"cur\":2,\"programs\":[\"P0\",\"P1\",\"P2\"]}");
    controller.programCount = 0;
    EXPECT_EQ(controllerProgramsJson(&controller, 4096), "{}");
    EXPECT_EQ(controllerProgramsJson(nullptr, 4096), "{}");
}

}  // namespace
}  // namespace daw
