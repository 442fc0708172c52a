#include "voicefx/engine/samples.h"

#include <algorithm>
#include <cmath>

namespace qm::voicefx::engine {
namespace {

bool usable(const std::vector<float>& left, const std::vector<float>& right) {
    if (left.empty() || (!right.empty() && right.size() != left.size())) return false;
    const auto finite = [](float v) { return std::isfinite(v); };
    return std::all_of(left.begin(), left.end(), finite) && std::all_of(right.begin(), right.end(), finite);
}

}  // namespace

std::unique_ptr<SampleBuffer> SampleBuffer::make(std::vector<float> left, std::vector<float> right) {
    if (!usable(left, right)) return nullptr;
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->frames = static_cast<std::int32_t>(left.size());
    buffer->left = std::move(left);
    buffer->right = std::move(right);
    return buffer;
}

float SampleZone::readCubic(int channel, double position) const {
    const std::vector<float>& x = channel == 1 && !right.empty() ? right : left;
    const double whole = std::floor(position);
    const auto t = static_cast<float>(position - whole);
    const auto i = static_cast<std::int64_t>(whole);
    const auto at = [&](std::int64_t k) { return x[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, frames - 1))]; };
    const float xm1 = at(i - 1), x0 = at(i), x1 = at(i + 1), x2 = at(i + 2);
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 1.5f * (x0 - x1) + 0.5f * (x2 - xm1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

bool ZoneSet::add(std::vector<float> left, std::vector<float> right, float rootNote, float sampleRate) {
    if (!usable(left, right) || !std::isfinite(rootNote) || !(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        return false;
    SampleZone z;
    z.frames = static_cast<std::int32_t>(left.size());
    z.left = std::move(left);
    z.right = std::move(right);
    z.rootNote = rootNote;
    z.sampleRate = sampleRate;
    zones.push_back(std::move(z));
    return true;
}

}  // namespace qm::voicefx::engine
