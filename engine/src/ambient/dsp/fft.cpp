#include "ambient/dsp/fft.h"

#include <cmath>
#include <utility>

namespace ambient {

void Fft::init(int size) {
    size_ = size;
    log2Size_ = 0;
    if (size > 1) {
        log2Size_ = 1;
        while ((1 << log2Size_) < size) ++log2Size_;
    }
    bitReverse_.assign(static_cast<size_t>(std::max(size, 0)), 0);
    for (int i = 1; i < size; ++i)
        bitReverse_[static_cast<size_t>(i)] = ((i & 1) << (log2Size_ - 1)) | (bitReverse_[static_cast<size_t>(i / 2)] >> 1);
    swaps_.clear();
    for (int i = 0; i < size; ++i) {
        const int j = bitReverse_[static_cast<size_t>(i)];
        if (i < j) {
            swaps_.push_back(i);
            swaps_.push_back(j);
        }
    }
    const int half = size / 2;
    cosTable_.resize(static_cast<size_t>(std::max(half, 0)));
    sinTable_.resize(static_cast<size_t>(std::max(half, 0)));
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (int i = 0; i < half; ++i) {
        cosTable_[static_cast<size_t>(i)] = static_cast<float>(std::cos(twoPi * i / size));
        sinTable_[static_cast<size_t>(i)] = static_cast<float>(std::sin(twoPi * i / size));
    }
    stageCos_.clear();
    stageSin_.clear();
    for (int span = 8; span <= size; span *= 2) {
        const int stride = size / span;
        for (int k = 0; k < span / 2; ++k) {
            stageCos_.push_back(cosTable_[static_cast<size_t>(k * stride)]);
            stageSin_.push_back(sinTable_[static_cast<size_t>(k * stride)]);
        }
    }
}

namespace {

// One block of butterflies of a span; the halves never overlap, which lets the compiler run the
// loop several bins at a time.
template <bool Inverse>
inline __attribute__((always_inline)) void butterflyBlock(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                    const float* __restrict cosines, const float* __restrict sines, int half) {
    for (int k = 0; k < half; ++k) {
        const float wr = cosines[k];
        const float wi = Inverse ? sines[k] : -sines[k];
        const float tr = wr * br[k] - wi * bi[k];
        const float ti = wr * bi[k] + wi * br[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
    }
}

}  // namespace

template <bool Inverse>
void Fft::butterflies(float* re, float* im) const {
    const int n = size_;
    if (n == 2) {
        const float tr = re[1], ti = im[1];
        re[1] = re[0] - tr;
        im[1] = im[0] - ti;
        re[0] += tr;
        im[0] += ti;
        return;
    }
    // Spans 2 and 4 in one pass: twiddles 1, and -i (forward) or +i (inverse).
    for (int j = 0; j + 3 < n; j += 4) {
        const float a0r = re[j] + re[j + 1], a0i = im[j] + im[j + 1];
        const float a1r = re[j] - re[j + 1], a1i = im[j] - im[j + 1];
        const float a2r = re[j + 2] + re[j + 3], a2i = im[j + 2] + im[j + 3];
        const float a3r = re[j + 2] - re[j + 3], a3i = im[j + 2] - im[j + 3];
        const float tr = Inverse ? -a3i : a3i;
        const float ti = Inverse ? a3r : -a3r;
        re[j] = a0r + a2r;
        im[j] = a0i + a2i;
        re[j + 2] = a0r - a2r;
        im[j + 2] = a0i - a2i;
        re[j + 1] = a1r + tr;
        im[j + 1] = a1i + ti;
        re[j + 3] = a1r - tr;
        im[j + 3] = a1i - ti;
    }
    const float* stageCos = stageCos_.data();
    const float* stageSin = stageSin_.data();
    if (n >= 8) {
        // Span 8 with its four twiddles as a fixed-size block, one vector step per block.
        for (int j = 0; j < n; j += 8) butterflyBlock<Inverse>(re + j, im + j, re + j + 4, im + j + 4, stageCos, stageSin, 4);
        stageCos += 4;
        stageSin += 4;
    }
    for (int span = 16; span <= n; span *= 2) {
        const int half = span / 2;
        for (int j = 0; j < n; j += span) {
            butterflyBlock<Inverse>(re + j, im + j, re + j + half, im + j + half, stageCos, stageSin, half);
        }
        stageCos += half;
        stageSin += half;
    }
}

void Fft::transform(float* re, float* im, bool inverse) const {
    for (size_t p = 0; p + 1 < swaps_.size(); p += 2) {
        const std::int32_t i = swaps_[p], j = swaps_[p + 1];
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }
    if (inverse)
        butterflies<true>(re, im);
    else
        butterflies<false>(re, im);
}

}  // namespace ambient
