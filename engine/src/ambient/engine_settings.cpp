#include "ambient/engine_settings.h"

#include "ambient/engine.h"
#include "ambient/json_value.h"
#include "ambient/style.h"
#include "ambient/tables.h"

namespace ambient {

namespace {

int curveIndex(const JsonValue* curve) {
    if (!curve || !curve->isString()) return 0;
    if (curve->text == "exp") return 1;
    if (curve->text == "sqrt") return 2;
    if (curve->text == "inv") return 3;
    if (curve->text == "smooth") return 4;
    return 0;
}

float numberOr(const JsonValue* value, float fallback) {
    return value && value->isNumber() ? static_cast<float>(value->number) : fallback;
}

}  // namespace

bool StyleLibrary::applyEngineSettings(AmbientEngine& engine, const std::string& stylesDir, const std::string& styleName,
                                       std::string& error) {
    const std::string folder = stylesDir.empty() ? resolveStylesDir("brain/styles", "") : stylesDir;
    if (folder.empty()) {
        error = "styles directory not found";
        return false;
    }
    JsonValue root;
    if (!readStyleFile(folder, styleName, root, error)) return false;

    if (const JsonValue* settings = root.find("engine"); settings && settings->isObject()) {
        for (size_t i = 0; i < settings->keys.size(); ++i) {
            const int index = ambientParamIndex(settings->keys[i]);
            if (index >= 0 && settings->items[i].isNumber()) engine.queueParam(index, static_cast<float>(settings->items[i].number), -1.0);
        }
    }
    engine.queueClearRoutes();
    if (const JsonValue* map = root.find("macroMap"); map && map->isObject()) {
        for (size_t i = 0; i < map->keys.size(); ++i) {
            const int macro = ambientMacroIndex(map->keys[i]);
            if (macro < 0 || !map->items[i].isArray()) continue;
            for (const JsonValue& route : map->items[i].items) {
                const JsonValue* param = route.find("param");
                const int parameter = param && param->isString() ? ambientParamIndex(param->text) : -1;
                if (parameter < 0) continue;
                engine.queueRoute(macro, parameter, curveIndex(route.find("curve")), numberOr(route.find("min"), 0.0f),
                                  numberOr(route.find("max"), 1.0f));
            }
        }
    }
    if (const JsonValue* loudness = root.find("loudness"))
        engine.queueParam(kStyleLoudnessParam, numberOr(loudness, -18.0f), -1.0);
    return true;
}

}  // namespace ambient
