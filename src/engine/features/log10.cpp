// Band energy to a Q10 log feature: the float energy becomes a 64-bit
// integer, whose base-10 logarithm comes from one shift and a table lookup.
#include <bit>
#include <cstdint>

#include "common/fixed_point.h"
#include "engine/features/feature_tables.h"
#include "engine/features/log10.h"

namespace {

constexpr float kEnergyScale = 0x1p33f;
constexpr float kEnergyLimit = 0x1p63f; // first value that no int64 holds
constexpr int16_t kSilence = INT16_MIN;
constexpr int32_t kLogPerDoubling = 308; // 1024*log10(2) = 308.25
constexpr int32_t kTableStart = 512;

} // namespace

int16_t zq_log10_q10(int64_t energy)
{
    if (energy <= 0) return kSilence;
    uint64_t e = static_cast<uint64_t>(energy);
    int32_t doublings;
    if (e >= (uint64_t{1} << 62)) {
        e >>= 1;
        doublings = -1;
    } else {
        // Doubling until e reaches [2^61, 2^62) is one shift by the count of
        // leading zeros beyond two.
        doublings = std::countl_zero(e) - 2;
        e <<= doublings;
    }
    const int32_t k = static_cast<int32_t>((e + (uint64_t{1} << 51)) >> 52); // 512..1024
    return zq_sat16(zq_log10_table[k - kTableStart] - kLogPerDoubling * doublings);
}

int16_t zq_band_feature_q10(float band_energy)
{
    const float v = band_energy * kEnergyScale;
    if (v >= kEnergyLimit) return zq_log10_q10(INT64_MAX);
    // Below 1 (and NaN) the truncated energy is 0: silence.
    if (!(v >= 1.0f)) return kSilence;
    return zq_log10_q10(static_cast<int64_t>(v));
}
