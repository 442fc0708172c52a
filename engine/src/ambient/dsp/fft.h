#pragma once
// A small in-place radix-2 complex FFT on separate real and imaginary arrays, without scaling in
// either direction (callers fold 1/N into their own data).

#include <cstdint>
#include <vector>

namespace ambient {

class Fft {
public:
    // Sets the size (a power of two) and rebuilds the tables. Allocates.
    void init(int size);
    // X[k] = sum x[n] e^(-+2 pi i k n / N) over the `size()` values, in place. Allocates nothing.
    void transform(float* re, float* im, bool inverse) const;

    int size() const { return size_; }
    int log2Size() const { return log2Size_; }
    const std::vector<std::int32_t>& bitReverse() const { return bitReverse_; }

private:
    int size_ = 0;
    int log2Size_ = 0;
    std::vector<std::int32_t> bitReverse_;
    template <bool Inverse>
    void butterflies(float* re, float* im) const;

    std::vector<float> cosTable_;
    std::vector<float> sinTable_;
    // The twiddles of each span laid out contiguously (span 8 first), so the butterfly loop reads
    // them in order instead of with the table stride.
    // The (i, bitReverse[i]) pairs with i < bitReverse[i]: the reordering swaps exactly these.
    std::vector<std::int32_t> swaps_;
    std::vector<float> stageCos_;
    std::vector<float> stageSin_;
};

}  // namespace ambient
