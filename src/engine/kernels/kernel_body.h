// Vector kernels written once over a lane-traits class V, included by each
// instruction-set file inside its own anonymous namespace (so nothing here is
// shared between files compiled with different instruction sets).
//
// V works on vectors of V::kLanes int32 lanes and provides:
//   zero, set1, add, sub, min, max, bit_and, srai<S>, slli<S>
//   load_i16 (kLanes int16 -> sign-extended int32), store_i16 (saturating)
//   load_i32, madd16 (pairwise int16 multiply-add), gather (int32 table)
//   load_w (2 * kLanes int16), broadcast_pair (the int32 at an int16 pointer)
//   dot (acc + madd16(x, w))
// and the blocking constants kBatchRows, kBatchRegs (tile of several rows),
// kWideRegs, kNarrowRegs (single row), each tile a divisor or a multiple of
// ZQ_DENSE_OUTPUT_BLOCK outputs as checked below.
//
// Requires: <cstring>, engine/kernels/dense.h, engine/kernels/kernels.h, engine/sigmoid_table.h.

template <class V>
struct Kernels {
    using I = typename V::I;
    static constexpr int32_t L = V::kLanes;

    static_assert(ZQ_DENSE_OUTPUT_BLOCK % (V::kBatchRegs * L) == 0);
    static_assert(ZQ_DENSE_OUTPUT_BLOCK % (V::kNarrowRegs * L) == 0);
    static_assert((V::kWideRegs * L) % ZQ_DENSE_OUTPUT_BLOCK == 0 ||
                  ZQ_DENSE_OUTPUT_BLOCK % (V::kWideRegs * L) == 0);

    // a * b for lanes holding int16-range values: one pairwise multiply-add
    // with b's high half cleared (a's high half is its sign extension).
    static I mul16(I a, I b) { return V::madd16(a, V::bit_and(b, V::set1(0xFFFF))); }

    static I round_shift20(I v) { return V::template srai<20>(V::add(v, V::set1(1 << 19))); }

    // Q10 in (any int32 lane value), Q15 out: clamp to [-8192, 8128], split
    // the 14-bit pattern into table index and weight, and interpolate both
    // neighbours with one multiply-add: (64 - w) T[j] + w T[j + 1]. For w = 0
    // the second term is zero, as the definition's T[j2] = T[j] gives.
    static I sigmoid_lanes(I x)
    {
        x = V::min(V::max(x, V::set1(-8192)), V::set1(8128));
        const I u = V::bit_and(x, V::set1(0x3FFF));
        const I j = V::template srai<6>(u);
        const I w = V::bit_and(u, V::set1(63));
        const I pairs = V::gather(zq_sigmoid_pairs.entry, j);
        const I weights = V::add(V::sub(V::set1(64), w), V::template slli<16>(w));
        return V::template srai<6>(V::madd16(pairs, weights));
    }

    // tanh(x) = 2 sigma(2x) - 1; the clamp inside the sigmoid covers the
    // saturation of the doubling.
    static I tanh_lanes(I x)
    {
        const I s = sigmoid_lanes(V::add(x, x));
        return V::sub(V::add(s, s), V::set1(32768));
    }

    // Runs f over n int16 values L at a time; the tail goes through a
    // zero-padded block so no access leaves the caller's arrays.
    template <class F>
    static void map(int32_t n, const int16_t *x, int16_t *y, F f)
    {
        int32_t i = 0;
        for (; i + L <= n; i += L) V::store_i16(y + i, f(V::load_i16(x + i)));
        if (i < n) {
            int16_t block[L] = {};
            std::memcpy(block, x + i, sizeof(int16_t) * (n - i));
            V::store_i16(block, f(V::load_i16(block)));
            std::memcpy(y + i, block, sizeof(int16_t) * (n - i));
        }
    }

    static void sigmoid(int32_t n, const int16_t *x, int16_t *y)
    {
        map(n, x, y, [](I v) { return sigmoid_lanes(v); });
    }
    static void tanh(int32_t n, const int16_t *x, int16_t *y)
    {
        map(n, x, y, [](I v) { return tanh_lanes(v); });
    }

    static void add_saturate(int32_t n, int16_t *a, const int16_t *b)
    {
        int32_t i = 0;
        for (; i + L <= n; i += L) V::store_i16(a + i, V::add(V::load_i16(a + i), V::load_i16(b + i)));
        for (; i < n; ++i) {
            const int32_t v = static_cast<int32_t>(a[i]) + b[i];
            a[i] = static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
        }
    }

    static void cell_lanes(const int16_t *i_q15, const int16_t *g_q15, const int16_t *o_q15, int16_t *cell,
                           int16_t *out)
    {
        const I in = V::load_i16(i_q15);
        const I forget = V::sub(V::set1(32767), in);
        const I ig = round_shift20(mul16(in, V::load_i16(g_q15)));
        const I cf = V::template srai<15>(V::add(mul16(V::load_i16(cell), forget), V::set1(1 << 14)));
        const I c = V::add(ig, cf);
        V::store_i16(cell, c);
        V::store_i16(out, round_shift20(mul16(tanh_lanes(c), V::load_i16(o_q15))));
    }

    static void lstm_cell(int32_t h, const int16_t *gates, int16_t *cell, int16_t *out)
    {
        int32_t k = 0;
        for (; k + L <= h; k += L) cell_lanes(gates + k, gates + h + k, gates + 2 * h + k, cell + k, out + k);
        if (k < h) {
            const size_t bytes = sizeof(int16_t) * (h - k);
            int16_t i_q15[L] = {}, g_q15[L] = {}, o_q15[L] = {}, c_q10[L] = {}, o_q10[L] = {};
            std::memcpy(i_q15, gates + k, bytes);
            std::memcpy(g_q15, gates + h + k, bytes);
            std::memcpy(o_q15, gates + 2 * h + k, bytes);
            std::memcpy(c_q10, cell + k, bytes);
            cell_lanes(i_q15, g_q15, o_q15, c_q10, o_q10);
            std::memcpy(cell + k, c_q10, bytes);
            std::memcpy(out + k, o_q10, bytes);
        }
    }

    // T rows x R vectors of outputs starting at output m0: the sums over all
    // input pairs, then bias, rounding, optional accumulation and saturation.
    template <int T, int R>
    static void tile(const zq_packed_matrix_t *p, bool accumulate, const int16_t *x, int32_t x_stride, int16_t *y,
                     int32_t y_stride, int32_t m0)
    {
        I acc[T][R];
        for (int t = 0; t < T; ++t)
            for (int r = 0; r < R; ++r) acc[t][r] = V::zero();
        const int64_t step = static_cast<int64_t>(p->padded_outputs) * 2;
        const int16_t *w = p->weights + static_cast<int64_t>(m0) * 2;
        for (int32_t pair = 0; pair < p->pairs; ++pair, w += step) {
            I wv[R];
            for (int r = 0; r < R; ++r) wv[r] = V::load_w(w + r * L * 2);
            for (int t = 0; t < T; ++t) {
                const I xb = V::broadcast_pair(x + static_cast<int64_t>(t) * x_stride + 2 * pair);
                for (int r = 0; r < R; ++r) acc[t][r] = V::dot(acc[t][r], xb, wv[r]);
            }
        }
        for (int t = 0; t < T; ++t) {
            int16_t *yr = y + static_cast<int64_t>(t) * y_stride;
            for (int r = 0; r < R; ++r) {
                const int32_t m = m0 + r * L;
                if (m >= p->output_dim) break;
                const I v = V::template srai<7>(V::add(acc[t][r], V::load_i32(p->bias + m)));
                if (m + L <= p->output_dim) {
                    V::store_i16(yr + m, accumulate ? V::add(v, V::load_i16(yr + m)) : v);
                } else {
                    const size_t bytes = sizeof(int16_t) * (p->output_dim - m);
                    int16_t block[L] = {};
                    std::memcpy(block, yr + m, bytes);
                    V::store_i16(block, accumulate ? V::add(v, V::load_i16(block)) : v);
                    std::memcpy(yr + m, block, bytes);
                }
            }
        }
    }

    // All outputs of T rows.
    template <int T>
    static void rows(const zq_packed_matrix_t *p, bool accumulate, const int16_t *x, int32_t x_stride, int16_t *y,
                     int32_t y_stride)
    {
        int32_t m0 = 0;
        if constexpr (T == 1) {
            constexpr int32_t wide = V::kWideRegs * L;
            for (; p->padded_outputs - m0 >= wide; m0 += wide)
                tile<1, V::kWideRegs>(p, accumulate, x, x_stride, y, y_stride, m0);
            for (; m0 < p->padded_outputs; m0 += V::kNarrowRegs * L)
                tile<1, V::kNarrowRegs>(p, accumulate, x, x_stride, y, y_stride, m0);
        } else {
            for (; m0 < p->padded_outputs; m0 += V::kBatchRegs * L)
                tile<T, V::kBatchRegs>(p, accumulate, x, x_stride, y, y_stride, m0);
        }
    }

    template <int T>
    static void rows_tail(int32_t left, const zq_packed_matrix_t *p, bool accumulate, const int16_t *x,
                          int32_t x_stride, int16_t *y, int32_t y_stride)
    {
        if constexpr (T > 0) {
            if (left == T)
                rows<T>(p, accumulate, x, x_stride, y, y_stride);
            else
                rows_tail<T - 1>(left, p, accumulate, x, x_stride, y, y_stride);
        }
    }

    static void dense_rows(const zq_dense_t *dense, int32_t n, const int16_t *x, int32_t x_stride, int16_t *y,
                           int32_t y_stride)
    {
        const zq_packed_matrix_t *p = dense->packed;
        if (!p) {
            zq_kernels_generic_table()->dense_rows(dense, n, x, x_stride, y, y_stride);
            return;
        }
        const bool accumulate = dense->accumulate != 0;
        if (p->input_dim % 2 != 0) {
            // The last pair would read one value past the row: go through a
            // padded copy, one row at a time.
            int16_t row[ZQ_DENSE_MAX_PACKED_INPUTS + 1];
            for (int32_t t = 0; t < n; ++t) {
                std::memcpy(row, x + static_cast<int64_t>(t) * x_stride, sizeof(int16_t) * p->input_dim);
                row[p->input_dim] = 0;
                rows<1>(p, accumulate, row, 0, y + static_cast<int64_t>(t) * y_stride, 0);
            }
            return;
        }
        constexpr int32_t T = V::kBatchRows;
        int32_t t = 0;
        for (; t + T <= n; t += T)
            rows<T>(p, accumulate, x + static_cast<int64_t>(t) * x_stride, x_stride,
                    y + static_cast<int64_t>(t) * y_stride, y_stride);
        rows_tail<T - 1>(n - t, p, accumulate, x + static_cast<int64_t>(t) * x_stride, x_stride,
                         y + static_cast<int64_t>(t) * y_stride, y_stride);
    }

    static constexpr zq_kernel_table_t table(const char *name)
    {
        return {name, dense_rows, sigmoid, tanh, lstm_cell, add_saturate};
    }
};
