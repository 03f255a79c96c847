// AVX2 kernels: 8 int32 lanes per register, hardware gathers. This file is
// compiled with -mavx2 and only called when the processor has AVX2.
#include "engine/kernels/kernels.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

#include "engine/kernels/dense.h"
#include "engine/kernels/sigmoid_table.h"

namespace {

struct Avx2 {
    using I = __m256i;
    // One 256-bit register holds 8 int32 lanes.
    static constexpr int32_t kLanes = 8;
    // A batch tile is 4 rows times 2 registers, or 16 outputs, which divides the 64-output block.
    static constexpr int kBatchRows = 4;
    static constexpr int kBatchRegs = 2;
    // A single-row tile covers 8 registers, which is exactly one 64-output block, so the wide and
    // narrow loops take the same steps.
    static constexpr int kWideRegs = 8;
    static constexpr int kNarrowRegs = 8;

    static I zero() { return _mm256_setzero_si256(); }
    static I set1(int32_t v) { return _mm256_set1_epi32(v); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I bit_and(I a, I b) { return _mm256_and_si256(a, b); }
    static I min(I a, I b) { return _mm256_min_epi32(a, b); }
    static I max(I a, I b) { return _mm256_max_epi32(a, b); }
    template <int S>
    static I srai(I v) { return _mm256_srai_epi32(v, S); }
    template <int S>
    static I slli(I v) { return _mm256_slli_epi32(v, S); }
    static I load_i16(const int16_t *p)
    {
        return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static void store_i16(int16_t *p, I v)
    {
        // The signed pack saturates each int32 to int16, and packing the low half before the high
        // half keeps the 8 results in lane order.
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), packed);
    }
    static I load_i32(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const I *>(p)); }
    static I madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
    // A scale of 4 because the table holds int32 entries.
    static I gather(const int32_t *table, I index) { return _mm256_i32gather_epi32(table, index, 4); }
    // An aligned load is valid because packed weights are 64-byte aligned, and tile offsets and
    // pair steps stay multiples of 32 bytes.
    static I load_w(const int16_t *p) { return _mm256_load_si256(reinterpret_cast<const I *>(p)); }
    static I broadcast_pair(const int16_t *x)
    {
        // Reads inputs 2p and 2p + 1 as one int32, so after broadcasting, madd16 pairs them with
        // each output's two weights.
        int32_t pair;
        std::memcpy(&pair, x, sizeof(pair));
        return _mm256_set1_epi32(pair);
    }
    static I dot(I acc, I x, I w) { return _mm256_add_epi32(acc, _mm256_madd_epi16(x, w)); }
};

#include "engine/kernels/kernel_body.h"

// Built at compile time from the shared kernel body.
constexpr zq_kernel_table_t kTable = Kernels<Avx2>::table("avx2");

} // namespace

const zq_kernel_table_t *zq_kernels_avx2_table() { return &kTable; }

#else

// Without AVX2 support at build time the table is null, so this level is never selected.
const zq_kernel_table_t *zq_kernels_avx2_table() { return nullptr; }

#endif
