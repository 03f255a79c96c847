// AVX-512 kernels: 16 int32 lanes per register, VNNI multiply-accumulate,
// saturating narrowing. This file is compiled with the AVX-512 F, BW, VL and
// VNNI flags and only called when the processor has all four.
#include "engine/kernels/kernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512VNNI__)

#include <immintrin.h>

#include <cstring>

#include "engine/kernels/dense.h"
#include "engine/kernels/sigmoid_table.h"

namespace {

struct Avx512 {
    using I = __m512i;
    // One 512-bit register holds 16 int32 lanes.
    static constexpr int32_t kLanes = 16;
    static constexpr int kBatchRows = 4;
    // A batch tile is 4 rows times 4 registers, or 64 outputs, which is exactly one output block.
    static constexpr int kBatchRegs = 4;
    // A wide single-row tile covers 128 outputs. rows<1> uses it while at least 128 padded outputs
    // remain, then finishes with one 64-output narrow tile.
    static constexpr int kWideRegs = 8;
    static constexpr int kNarrowRegs = 4;

    static I zero() { return _mm512_setzero_si512(); }
    static I set1(int32_t v) { return _mm512_set1_epi32(v); }
    static I add(I a, I b) { return _mm512_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I bit_and(I a, I b) { return _mm512_and_si512(a, b); }
    static I min(I a, I b) { return _mm512_min_epi32(a, b); }
    static I max(I a, I b) { return _mm512_max_epi32(a, b); }
    template <int S>
    static I srai(I v) { return _mm512_srai_epi32(v, S); }
    template <int S>
    static I slli(I v) { return _mm512_slli_epi32(v, S); }
    static I load_i16(const int16_t *p)
    {
        return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
    }
    static void store_i16(int16_t *p, I v)
    {
        // Narrows the 16 lanes to int16 with signed saturation, in lane order.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm512_cvtsepi32_epi16(v));
    }
    static I load_i32(const int32_t *p) { return _mm512_loadu_si512(p); }
    static I madd16(I a, I b) { return _mm512_madd_epi16(a, b); }
    // Unlike AVX2, this intrinsic takes the index before the table.
    static I gather(const int32_t *table, I index) { return _mm512_i32gather_epi32(index, table, 4); }
    // An aligned 64-byte load is valid because every tile start, register offset and pair step is
    // a multiple of 64 bytes.
    static I load_w(const int16_t *p) { return _mm512_load_si512(p); }
    static I broadcast_pair(const int16_t *x)
    {
        int32_t pair;
        std::memcpy(&pair, x, sizeof(pair));
        // The same two-input broadcast as on AVX2.
        return _mm512_set1_epi32(pair);
    }
    // VNNI folds the pairwise multiply and the wrapping add into one instruction, giving the same
    // result as madd16 followed by add.
    static I dot(I acc, I x, I w) { return _mm512_dpwssd_epi32(acc, x, w); }
};

#include "engine/kernels/kernel_body.h"

// Built at compile time from the shared kernel body.
constexpr zq_kernel_table_t kTable = Kernels<Avx512>::table("avx512");

} // namespace

const zq_kernel_table_t *zq_kernels_avx512_table() { return &kTable; }

#else

// The level is unavailable unless all four AVX-512 features were enabled at build time.
const zq_kernel_table_t *zq_kernels_avx512_table() { return nullptr; }

#endif
