// x86-64 baseline kernels: 4 int32 lanes per SSE2 register. SSE2 has no
// 32-bit min/max, multiply or gather; they are built from what it has.
#include "engine/kernels/kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "engine/kernels/dense.h"
#include "engine/kernels/sigmoid_table.h"

namespace {

// Lane operations for the Kernels template included below, which builds this file's kernel table
// from them.
struct Sse2 {
    using I = __m128i;
    static constexpr int32_t kLanes = 4;
    static constexpr int kBatchRows = 2;
    static constexpr int kBatchRegs = 4;
    static constexpr int kWideRegs = 8;
    static constexpr int kNarrowRegs = 8;

    static I zero() { return _mm_setzero_si128(); }
    static I set1(int32_t v) { return _mm_set1_epi32(v); }
    static I add(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm_sub_epi32(a, b); }
    static I bit_and(I a, I b) { return _mm_and_si128(a, b); }
    // Built from a compare mask that picks b where a > b and a elsewhere.
    static I min(I a, I b)
    {
        const I a_greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(a_greater, b), _mm_andnot_si128(a_greater, a));
    }
    static I max(I a, I b)
    {
        const I a_greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(a_greater, a), _mm_andnot_si128(a_greater, b));
    }
    template <int S>
    static I srai(I v) { return _mm_srai_epi32(v, S); }
    template <int S>
    static I slli(I v) { return _mm_slli_epi32(v, S); }
    // Unpacking with itself doubles each int16 into a 32-bit lane, and the shift by 16
    // sign-extends it: -2 (0xFFFE) becomes 0xFFFEFFFE, then -2.
    static I load_i16(const int16_t *p)
    {
        const I v = _mm_loadl_epi64(reinterpret_cast<const I *>(p));
        return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    }
    // Packing saturates each lane to int16, and only the low four are stored.
    static void store_i16(int16_t *p, I v) { _mm_storel_epi64(reinterpret_cast<I *>(p), _mm_packs_epi32(v, v)); }
    static I load_i32(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const I *>(p)); }
    static I madd16(I a, I b) { return _mm_madd_epi16(a, b); }
    static I gather(const int32_t *table, I index)
    {
        // The indices are spilled to memory and fetched one by one; _mm_set_epi32 lists lanes from
        // highest to lowest, hence j[3] first.
        alignas(16) int32_t j[4];
        _mm_store_si128(reinterpret_cast<I *>(j), index);
        return _mm_set_epi32(table[j[3]], table[j[2]], table[j[1]], table[j[0]]);
    }
    static I load_w(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const I *>(p)); }
    // Two adjacent int16 become one 32-bit value in every lane; memcpy avoids an unaligned,
    // type-punned load.
    static I broadcast_pair(const int16_t *x)
    {
        int32_t pair;
        std::memcpy(&pair, x, sizeof(pair));
        return _mm_set1_epi32(pair);
    }
    // madd multiplies eight int16 pairs and sums adjacent products into four int32 lanes.
    static I dot(I acc, I x, I w) { return _mm_add_epi32(acc, _mm_madd_epi16(x, w)); }
};

#include "engine/kernels/kernel_body.h"

constexpr zq_kernel_table_t kTable = Kernels<Sse2>::table("sse2");

} // namespace

const zq_kernel_table_t *zq_kernels_sse2_table() { return &kTable; }

#else

// Without SSE2 the table is null, which the selection treats as a level not built.
const zq_kernel_table_t *zq_kernels_sse2_table() { return nullptr; }

#endif
