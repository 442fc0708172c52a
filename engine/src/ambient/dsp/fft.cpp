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
    const int half = size / 2;
    cosTable_.resize(static_cast<size_t>(std::max(half, 0)));
    sinTable_.resize(static_cast<size_t>(std::max(half, 0)));
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (int i = 0; i < half; ++i) {
        cosTable_[static_cast<size_t>(i)] = static_cast<float>(std::cos(twoPi * i / size));
        sinTable_[static_cast<size_t>(i)] = static_cast<float>(std::sin(twoPi * i / size));
    }
}

void Fft::transform(float* re, float* im, bool inverse) const {
    const int n = size_;
    for (int i = 0; i < n; ++i) {
        const int j = bitReverse_[static_cast<size_t>(i)];
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const float sign = inverse ? 1.0f : -1.0f;
    const float* cosT = cosTable_.data();
    const float* sinT = sinTable_.data();
    // Span 2: the twiddle is 1.
    for (int j = 0; j + 1 < n; j += 2) {
        const float tr = re[j + 1], ti = im[j + 1];
        re[j + 1] = re[j] - tr;
        im[j + 1] = im[j] - ti;
        re[j] += tr;
        im[j] += ti;
    }
    for (int span = 4; span <= n; span *= 2) {
        const int half = span / 2;
        const int stride = n / span;
        for (int j = 0; j < n; j += span) {
            float* ar = re + j;
            float* ai = im + j;
            float* br = re + j + half;
            float* bi = im + j + half;
            for (int k = 0; k < half; ++k) {
                const float wr = cosT[k * stride];
                const float wi = sign * sinT[k * stride];
                const float tr = wr * br[k] - wi * bi[k];
                const float ti = wr * bi[k] + wi * br[k];
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }
}

}  // namespace ambient
