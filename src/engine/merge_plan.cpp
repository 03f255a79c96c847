#include "engine/merge_plan.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "common/alloc.h"
#include "engine/cluster_ops.h"
#include "engine/float_kernels.h"

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The clusters still unmerged, packed into slots 0 .. count - 1: a merge
// moves the last slot into the absorbed cluster's slot, so every pass over
// the clusters only sees those left. No table of all pairwise distances is
// kept: a cluster's distances are computed again whenever its nearest
// neighbour has to be found again, from the same centroids and with the same
// operations, so they are the same values.
struct Table {
    int32_t count = 0;
    int32_t dim = 0;
    int64_t padded = 0;          // slots rounded up to whole blocks
    float *centroids = nullptr;  // slot x dim, copies that the planned merges move
    float *blocks = nullptr;     // the same centroids laid out for zq_vector_dot_blocks
    float *weights = nullptr;
    int32_t *ids = nullptr;
    int32_t *position = nullptr; // slot -> position in the list
    int32_t *slot_of = nullptr;  // position -> slot
    int32_t *nearest = nullptr;  // slot of the nearest other cluster
    float *nearest_at = nullptr; // its distance
    uint8_t *nearest_tie = nullptr; // another cluster lies at the same distance
    uint8_t *stale = nullptr;       // the nearest neighbour must be found again
    float *survivor_row = nullptr;  // distances of the latest survivor, by slot
    float *row = nullptr;           // distances of one cluster, by slot
    zq_merge_step_t *pairs = nullptr; // the pairs tied at the smallest distance, by position
    float *merged = nullptr;          // their merged centroids, count / 2 x dim

    ~Table()
    {
        for (void *p : {static_cast<void *>(centroids), static_cast<void *>(blocks),
                        static_cast<void *>(weights), static_cast<void *>(ids), static_cast<void *>(position),
                        static_cast<void *>(slot_of), static_cast<void *>(nearest), static_cast<void *>(nearest_at),
                        static_cast<void *>(nearest_tie), static_cast<void *>(stale),
                        static_cast<void *>(survivor_row), static_cast<void *>(row), static_cast<void *>(pairs),
                        static_cast<void *>(merged)})
            zq_mem_free(p);
    }

    bool allocate(int32_t n, int32_t d)
    {
        count = n;
        dim = d;
        padded = (static_cast<int64_t>(n) + ZQ_DOT_BLOCK - 1) / ZQ_DOT_BLOCK * ZQ_DOT_BLOCK;
        centroids = zq_mem_new_array<float>(static_cast<int64_t>(n) * dim);
        blocks = zq_mem_new_array<float>(dim * padded);
        weights = zq_mem_new_array<float>(n);
        ids = zq_mem_new_array<int32_t>(n);
        position = zq_mem_new_array<int32_t>(n);
        slot_of = zq_mem_new_array<int32_t>(n);
        nearest = zq_mem_new_array<int32_t>(n);
        nearest_at = zq_mem_new_array<float>(n);
        nearest_tie = zq_mem_new_array<uint8_t>(n);
        stale = zq_mem_new_array<uint8_t>(n);
        survivor_row = zq_mem_new_array<float>(padded);
        row = zq_mem_new_array<float>(padded);
        pairs = zq_mem_new_array<zq_merge_step_t>(n);
        merged = zq_mem_new_array<float>(static_cast<int64_t>(n / 2) * dim);
        return centroids && blocks && weights && ids && position && slot_of && nearest && nearest_at &&
               nearest_tie && stale && survivor_row && row && pairs && merged;
    }

    float *centroid(int32_t slot) const { return centroids + static_cast<int64_t>(slot) * dim; }

    void store_column(int32_t slot)
    {
        const float *c = centroid(slot);
        float *block = blocks + static_cast<int64_t>(slot / ZQ_DOT_BLOCK) * dim * ZQ_DOT_BLOCK + slot % ZQ_DOT_BLOCK;
        for (int32_t k = 0; k < dim; ++k) block[k * ZQ_DOT_BLOCK] = c[k];
    }

    // The distance of `v` to the centroid of every slot from `first` on, into
    // out[first ..]; false when one is NaN.
    bool distances(const float *v, int32_t first, float *out) const
    {
        // Whole blocks from the one holding `first`; out has room for them.
        const int32_t block = first / ZQ_DOT_BLOCK;
        const int32_t num_blocks = (count + ZQ_DOT_BLOCK - 1) / ZQ_DOT_BLOCK - block;
        zq_vector_dot_blocks(dim, v, blocks + static_cast<int64_t>(block) * dim * ZQ_DOT_BLOCK, num_blocks,
                             out + static_cast<int64_t>(block) * ZQ_DOT_BLOCK);
        bool ok = true;
        for (int32_t j = first; j < count; ++j) {
            out[j] = (1.0f - out[j]) * 0.5f; // zq_cluster_distance
            ok = ok && !std::isnan(out[j]);
        }
        return ok;
    }

    // Finds the nearest neighbour of slot i again; false on a NaN distance.
    bool rescan(int32_t i)
    {
        if (!distances(centroid(i), 0, row)) return false;
        scan(i, row);
        return true;
    }

    // The nearest neighbour of slot i from its distances to every slot.
    void scan(int32_t i, const float *row_of_i)
    {
        float best = kInfinity;
        int32_t at = -1;
        bool tie = false;
        for (int32_t j = 0; j < count; ++j) {
            if (j == i) continue;
            const float d = row_of_i[j];
            if (d < best) {
                best = d;
                at = j;
                tie = false;
            } else if (d == best) {
                tie = true;
            }
        }
        nearest[i] = at;
        nearest_at[i] = best;
        nearest_tie[i] = tie;
        stale[i] = 0;
    }

    // Slot j now lies at distance d from slot i: keeps i's nearest up to date.
    void offer(int32_t i, int32_t j, float d)
    {
        if (d < nearest_at[i]) {
            nearest[i] = j;
            nearest_at[i] = d;
            nearest_tie[i] = 0;
        } else if (d == nearest_at[i]) {
            nearest_tie[i] = 1;
        }
    }

    // Empties slot g by moving the last slot into it.
    void remove(int32_t g)
    {
        const int32_t last = count - 1;
        count = last;
        if (g == last) return;
        std::memcpy(centroid(g), centroid(last), static_cast<size_t>(dim) * sizeof(float));
        store_column(g);
        weights[g] = weights[last];
        ids[g] = ids[last];
        position[g] = position[last];
        slot_of[position[g]] = g;
        nearest[g] = nearest[last];
        nearest_at[g] = nearest_at[last];
        nearest_tie[g] = nearest_tie[last];
        stale[g] = stale[last];
        for (int32_t c = 0; c < count; ++c)
            if (nearest[c] == last) nearest[c] = g;
    }
};

// Fills the table from the list, each cluster with its nearest neighbour;
// false when a distance is NaN.
bool fill(Table &t, const zq_cluster_list_t *list)
{
    int32_t i = 0;
    for (const zq_cluster_t *c = list->head; c; c = c->next, ++i) {
        std::memcpy(t.centroid(i), c->centroid, static_cast<size_t>(t.dim) * sizeof(float));
        t.weights[i] = c->weight;
        t.ids[i] = c->id;
        t.position[i] = i;
        t.slot_of[i] = i;
        t.nearest[i] = -1;
        t.nearest_at[i] = kInfinity;
        t.store_column(i);
    }
    // Every pair once, offered to both of its clusters.
    for (i = 0; i < t.count; ++i) {
        if (!t.distances(t.centroid(i), i + 1, t.row)) return false;
        for (int32_t j = i + 1; j < t.count; ++j) {
            t.offer(i, j, t.row[j]);
            t.offer(j, i, t.row[j]);
        }
    }
    return true;
}

// The smallest distance among the clusters left. Sets *unique with the pair
// in `first` and `second` (slots) when no other pair lies at that distance.
float closest(const Table &t, bool *unique, int32_t *first)
{
    float best = kInfinity;
    int32_t at = -1, rows = 0;
    bool tie = false;
    for (int32_t i = 0; i < t.count; ++i) {
        const float d = t.nearest_at[i];
        if (d < best) {
            best = d;
            at = i;
            rows = 1;
            tie = t.nearest_tie[i];
        } else if (d == best) {
            rows += 1;
            tie = tie || t.nearest_tie[i];
        }
    }
    *first = at;
    // A unique pair shows in exactly its two rows, each without a tie.
    *unique = at >= 0 && rows == 2 && !tie && t.nearest[t.nearest[at]] == at;
    return best;
}

// Every pair at distance d, by list position; false on a NaN distance.
bool tied_pairs(Table &t, float d, int32_t *count)
{
    *count = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        if (t.nearest_at[i] != d) continue;
        if (!t.distances(t.centroid(i), 0, t.row)) return false;
        for (int32_t j = 0; j < t.count; ++j) {
            // Each pair once, from the cluster nearer the head of the list.
            if (j == i || t.row[j] != d || t.position[j] < t.position[i]) continue;
            if (*count == t.count) return false; // more pairs than clusters: they cannot be disjoint
            t.pairs[(*count)++] = {t.position[i], t.position[j]};
        }
    }
    return true;
}

// Whether the heap may take the tied pairs in any order: they must be
// disjoint, and no merged centroid may come as near as `d` to any other
// cluster, whether that one has merged before it or not. The heap then merges
// all of them one after the other whatever its layout, and the clusters,
// centroids and distances after the last are the same for every order.
bool order_free(Table &t, int32_t count, float d)
{
    // `stale` is all clear between merges; it serves as a mark here.
    bool disjoint = true;
    for (int32_t p = 0; p < count; ++p)
        for (const int32_t pos : {t.pairs[p].survivor, t.pairs[p].absorbed}) {
            const int32_t slot = t.slot_of[pos];
            disjoint = disjoint && !t.stale[slot];
            t.stale[slot] = 1;
        }
    for (int32_t p = 0; p < count; ++p)
        t.stale[t.slot_of[t.pairs[p].survivor]] = t.stale[t.slot_of[t.pairs[p].absorbed]] = 0;
    if (!disjoint) return false;

    for (int32_t p = 0; p < count; ++p) {
        const int32_t a = t.slot_of[t.pairs[p].survivor], b = t.slot_of[t.pairs[p].absorbed];
        const int32_t s = t.ids[a] < t.ids[b] ? a : b;
        const int32_t g = s == a ? b : a;
        float *m = t.merged + static_cast<int64_t>(p) * t.dim;
        std::memcpy(m, t.centroid(s), static_cast<size_t>(t.dim) * sizeof(float));
        zq_centroid_weighted_mean(t.dim, m, t.weights[s], t.centroid(g), t.weights[g]);
        if (!t.distances(m, 0, t.row)) return false; // against every cluster as it is now
        for (int32_t j = 0; j < t.count; ++j)
            if (j != a && j != b && !(t.row[j] > d)) return false;
    }
    for (int32_t p = 0; p < count; ++p)
        for (int32_t q = p + 1; q < count; ++q) {
            const float e = zq_cluster_distance(t.dim, t.merged + static_cast<int64_t>(p) * t.dim,
                                                t.merged + static_cast<int64_t>(q) * t.dim);
            if (!(e > d)) return false;
        }
    return true;
}

// Merges slot g into slot s on the copies and brings every nearest neighbour
// up to date; false when a new distance is NaN.
bool merge(Table &t, int32_t s, int32_t g)
{
    zq_centroid_weighted_mean(t.dim, t.centroid(s), t.weights[s], t.centroid(g), t.weights[g]);
    t.weights[s] = t.weights[s] + t.weights[g];
    t.store_column(s);
    // Neighbourhoods that lost their nearest cluster, or whose tie may have
    // changed, are searched again; the others only meet the survivor anew.
    for (int32_t c = 0; c < t.count; ++c)
        t.stale[c] = t.nearest[c] == s || t.nearest[c] == g || t.nearest_tie[c];
    const int32_t survivor_position = t.position[s];
    t.remove(g);
    s = t.slot_of[survivor_position];
    if (!t.distances(t.centroid(s), 0, t.survivor_row)) return false;
    t.scan(s, t.survivor_row);
    for (int32_t c = 0; c < t.count; ++c) {
        if (c == s) continue;
        if (t.stale[c]) {
            if (!t.rescan(c)) return false;
        } else {
            t.offer(c, s, t.survivor_row[c]);
        }
    }
    return true;
}

} // namespace

zq_status_t zq_merge_plan(const zq_cluster_list_t *list, int32_t dim, float merge_threshold, zq_merge_step_t *steps,
                          int32_t *num_steps, bool *ambiguous)
{
    *num_steps = 0;
    *ambiguous = false;
    if (list->count < 2) return ZQ_STATUS_SUCCESS;
    Table t;
    if (!t.allocate(list->count, dim)) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!fill(t, list)) {
        *ambiguous = true;
        return ZQ_STATUS_SUCCESS;
    }
    int32_t planned = 0;
    while (t.count >= 2) {
        bool unique = false;
        int32_t a = -1;
        const float d = closest(t, &unique, &a);
        if (d > merge_threshold) break; // the heap stops at the first such candidate
        int32_t ties = 1;
        if (unique) {
            t.pairs[0] = {t.position[a], t.position[t.nearest[a]]};
        } else if (!tied_pairs(t, d, &ties) || ties == 0 || !order_free(t, ties, d)) {
            *ambiguous = true;
            return ZQ_STATUS_SUCCESS;
        }
        for (int32_t p = 0; p < ties; ++p) {
            const int32_t x = t.slot_of[t.pairs[p].survivor], y = t.slot_of[t.pairs[p].absorbed];
            const int32_t s = t.ids[x] < t.ids[y] ? x : y;
            const int32_t g = s == x ? y : x;
            steps[planned++] = {t.position[s], t.position[g]};
            if (!merge(t, s, g)) {
                *ambiguous = true;
                return ZQ_STATUS_SUCCESS;
            }
        }
    }
    *num_steps = planned;
    return ZQ_STATUS_SUCCESS;
}
