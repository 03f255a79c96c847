// Agglomerative merging without the candidate heap, for the common case in
// which its result does not depend on how the heap orders equal distances.
//
// In a run every weight is a whole number of frames, at least 1, and their
// total stays below 2^24, so each merge changes the survivor's weight: a
// heap candidate is valid exactly when neither of its clusters has been
// absorbed or has absorbed another since its push, and then its distance is
// the present distance of the two centroids (the dot product is symmetric).
// Every pair of clusters in the list has exactly one valid candidate in the
// heap, so each valid pop is a pair at the smallest present distance. When
// only one pair lies at that distance the heap must take it; when several
// do (an exact tie at or below the threshold), the heap's layout decides,
// and this procedure gives up so that the caller runs the heap instead.
//
// Each cluster keeps its nearest partner: the smallest distance, how many
// partners lie at it and one of them. After a merge the survivor's row is
// recomputed; every other row compares its distance to the survivor. A row
// whose best partner took part in the merge (or that had several at its
// best) keeps its old best only as a lower bound ("stale") and is recomputed
// when that bound reaches the smallest of all rows.
//
// The clusters' centroids and weights are worked on in copies; the list is
// changed only once the whole merging has been decided.
#include <cmath>
#include <cstring>

#include "common/alloc.h"
#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/int_vector.h"
#include "engine/kernels/float_kernels.h"

namespace {

constexpr float kMaxExactWeightTotal = 16777216.0f; // 2^24

struct Row {
    float best;    // smallest distance to another cluster (a lower bound when stale)
    int32_t count; // partners at `best`
    int32_t partner;
    bool stale;
};

struct Nearest {
    int32_t n = 0;   // clusters at the start, numbered from the head
    int32_t dim = 0;
    int64_t stride = 0; // columns of the transposed centroids
    zq_cluster_t **clusters = nullptr;
    float *weights = nullptr;
    float *centroids = nullptr;  // n x dim, cluster by cluster
    float *transposed = nullptr; // dim x stride: column c holds the centroid of slot column_slot[c]
    int32_t *column_slot = nullptr; // -1 for an absorbed cluster's column
    int32_t *slot_column = nullptr;
    int32_t columns = 0;           // columns in use, live or not, in list order
    int32_t live = 0;
    Row *rows = nullptr;
    float *distances = nullptr; // one per column, padded to a block
    int32_t *merges = nullptr;  // survivor, absorbed: two per merge
    int32_t merge_count = 0;
};

void release(Nearest *s)
{
    zq_mem_free(s->clusters);
    zq_mem_free(s->weights);
    zq_mem_free(s->centroids);
    zq_mem_free(s->transposed);
    zq_mem_free(s->column_slot);
    zq_mem_free(s->slot_column);
    zq_mem_free(s->rows);
    zq_mem_free(s->distances);
    zq_mem_free(s->merges);
}

// Whether every weight is a whole number from 1 on and the total is exact.
bool weights_are_frame_counts(const zq_cluster_list_t *list)
{
    float total = 0.0f;
    for (const zq_cluster_t *c = list->head; c; c = c->next) {
        if (!(c->weight >= 1.0f) || c->weight != std::floor(c->weight)) return false;
        total = total + c->weight;
        if (!(total < kMaxExactWeightTotal)) return false;
    }
    return true;
}

zq_status_t create(const zq_cluster_list_t *list, int32_t dim, Nearest *s)
{
    const int32_t n = list->count;
    s->n = n;
    s->dim = dim;
    s->stride = (static_cast<int64_t>(n) / ZQ_DOT_COLUMN_BLOCK + 2) * ZQ_DOT_COLUMN_BLOCK;
    s->clusters = zq_mem_new_array<zq_cluster_t *>(n);
    s->weights = zq_mem_new_array<float>(n);
    s->centroids = zq_mem_new_array<float>(static_cast<int64_t>(n) * dim);
    s->transposed = zq_mem_new_array<float>(static_cast<int64_t>(dim) * s->stride);
    s->column_slot = zq_mem_new_array<int32_t>(n);
    s->slot_column = zq_mem_new_array<int32_t>(n);
    s->rows = zq_mem_new_array<Row>(n);
    s->distances = zq_mem_new_array<float>(s->stride);
    s->merges = zq_mem_new_array<int32_t>(2 * static_cast<int64_t>(n));
    if (!s->clusters || !s->weights || !s->centroids || !s->transposed || !s->column_slot || !s->slot_column ||
        !s->rows || !s->distances || !s->merges)
        return ZQ_STATUS_OUT_OF_MEMORY;
    int32_t i = 0;
    for (zq_cluster_t *c = list->head; c; c = c->next, ++i) {
        s->clusters[i] = c;
        s->weights[i] = c->weight;
        std::memcpy(s->centroids + static_cast<int64_t>(i) * dim, c->centroid, static_cast<size_t>(dim) * sizeof(float));
        for (int32_t k = 0; k < dim; ++k) s->transposed[k * s->stride + i] = c->centroid[k];
        s->column_slot[i] = i;
        s->slot_column[i] = i;
        s->rows[i] = {INFINITY, 0, -1, false};
    }
    s->columns = n;
    s->live = n;
    return ZQ_STATUS_SUCCESS;
}

const float *centroid(const Nearest *s, int32_t slot) { return s->centroids + static_cast<int64_t>(slot) * s->dim; }

// distances[c] = distance(slot's centroid, column c) for the columns from
// `first` on. False when a distance is not a number, which no comparison
// could order as the heap does.
bool distances_from(Nearest *s, int32_t slot, int32_t first)
{
    const int32_t count = s->columns - first;
    if (count <= 0) return true;
    zq_vector_dot_columns(s->dim, centroid(s, slot), s->transposed + first, s->stride, count, s->distances + first);
    bool ordered = true;
    for (int32_t c = first; c < s->columns; ++c) {
        const float d = (1.0f - s->distances[c]) * 0.5f;
        s->distances[c] = d;
        ordered = ordered && d == d;
    }
    return ordered;
}

void offer(Row *row, float distance, int32_t partner)
{
    if (distance < row->best) {
        *row = {distance, 1, partner, false};
    } else if (distance == row->best) {
        row->count += 1;
    }
}

bool compute_row(Nearest *s, int32_t slot)
{
    if (!distances_from(s, slot, 0)) return false;
    Row row{INFINITY, 0, -1, false};
    for (int32_t c = 0; c < s->columns; ++c) {
        const int32_t other = s->column_slot[c];
        if (other >= 0 && other != slot) offer(&row, s->distances[c], other);
    }
    s->rows[slot] = row;
    return true;
}

// Every pair once: each cluster against the clusters after it.
bool initial_rows(Nearest *s)
{
    for (int32_t a = 0; a + 1 < s->n; ++a) {
        if (!distances_from(s, a, a + 1)) return false;
        for (int32_t b = a + 1; b < s->n; ++b) {
            offer(&s->rows[a], s->distances[b], b);
            offer(&s->rows[b], s->distances[b], a);
        }
    }
    return true;
}

// Drops the columns of absorbed clusters, keeping list order.
void compact(Nearest *s)
{
    int32_t kept = 0;
    for (int32_t c = 0; c < s->columns; ++c) {
        const int32_t slot = s->column_slot[c];
        if (slot < 0) continue;
        if (kept != c)
            for (int32_t k = 0; k < s->dim; ++k) s->transposed[k * s->stride + kept] = s->transposed[k * s->stride + c];
        s->column_slot[kept] = slot;
        s->slot_column[slot] = kept;
        ++kept;
    }
    for (int32_t c = kept; c < s->columns; ++c)
        for (int32_t k = 0; k < s->dim; ++k) s->transposed[k * s->stride + c] = 0.0f;
    s->columns = kept;
}

void merge(Nearest *s, int32_t survivor, int32_t absorbed)
{
    float *c = s->centroids + static_cast<int64_t>(survivor) * s->dim;
    zq_centroid_weighted_mean(s->dim, c, s->weights[survivor], centroid(s, absorbed), s->weights[absorbed]);
    s->weights[survivor] = s->weights[survivor] + s->weights[absorbed];
    const int32_t column = s->slot_column[survivor];
    for (int32_t k = 0; k < s->dim; ++k) s->transposed[k * s->stride + column] = c[k];
    s->column_slot[s->slot_column[absorbed]] = -1;
    s->live -= 1;
    s->merges[2 * s->merge_count] = survivor;
    s->merges[2 * s->merge_count + 1] = absorbed;
    s->merge_count += 1;
}

// The rows after a merge, from the survivor's new distances.
bool update_rows(Nearest *s, int32_t survivor, int32_t absorbed)
{
    if (!compute_row(s, survivor)) return false;
    for (int32_t c = 0; c < s->columns; ++c) {
        const int32_t slot = s->column_slot[c];
        if (slot < 0 || slot == survivor) continue;
        Row &row = s->rows[slot];
        const float d = s->distances[c];
        const bool certain = !row.stale && row.count == 1 && row.partner != survivor && row.partner != absorbed;
        if (certain) {
            offer(&row, d, survivor);
        } else if (d < row.best) {
            // Below every old distance, so below all that remain.
            row = {d, 1, survivor, false};
        } else {
            row.stale = true;
        }
    }
    return true;
}

enum class Step { merged, finished, tie, unordered };

// One merge of the closest pair, if it is unique and within the threshold.
Step merge_closest(Nearest *s, float threshold)
{
    for (;;) {
        float best = INFINITY;
        for (int32_t c = 0; c < s->columns; ++c) {
            const int32_t slot = s->column_slot[c];
            if (slot >= 0 && s->rows[slot].best < best) best = s->rows[slot].best;
        }
        if (best > threshold) return Step::finished;
        // Rows at the smallest distance: stale ones are brought up to date
        // and the search repeats; otherwise exactly one pair must be there.
        bool refreshed = false;
        int32_t at_best = 0, first = -1;
        bool single = true;
        for (int32_t c = 0; c < s->columns; ++c) {
            const int32_t slot = s->column_slot[c];
            if (slot < 0 || s->rows[slot].best != best) continue;
            if (s->rows[slot].stale) {
                if (!compute_row(s, slot)) return Step::unordered;
                refreshed = true;
                continue;
            }
            ++at_best;
            if (first < 0) first = slot;
            single = single && s->rows[slot].count == 1;
        }
        if (refreshed) continue;
        if (at_best != 2 || !single) return Step::tie;
        const int32_t other = s->rows[first].partner;
        const bool first_survives = s->clusters[first]->id < s->clusters[other]->id;
        const int32_t survivor = first_survives ? first : other;
        const int32_t absorbed = first_survives ? other : first;
        merge(s, survivor, absorbed);
        if (!update_rows(s, survivor, absorbed)) return Step::unordered;
        if (2 * s->live < s->columns) compact(s);
        return Step::merged;
    }
}

// Carries the decided merges over to the list.
zq_status_t apply(zq_cluster_list_t *list, Nearest *s)
{
    for (int32_t m = 0; m < s->merge_count; ++m) {
        zq_cluster_t *kept = s->clusters[s->merges[2 * m]];
        zq_cluster_t *gone = s->clusters[s->merges[2 * m + 1]];
        const zq_status_t status = zq_int_vector_append(kept->frames, gone->frames);
        if (status != ZQ_STATUS_SUCCESS) return status;
        zq_cluster_list_remove(list, gone);
        s->clusters[s->merges[2 * m + 1]] = nullptr;
    }
    for (int32_t m = 0; m < s->merge_count; ++m) {
        const int32_t slot = s->merges[2 * m];
        zq_cluster_t *kept = s->clusters[slot];
        if (!kept) continue;
        std::memcpy(kept->centroid, centroid(s, slot), static_cast<size_t>(s->dim) * sizeof(float));
        kept->weight = s->weights[slot];
    }
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_clusterer_merge_pass_nearest(zq_clusterer_t *clusterer, int32_t dim, bool *decided)
{
    *decided = false;
    zq_cluster_list_t *list = clusterer->clusters;
    if (!weights_are_frame_counts(list)) return ZQ_STATUS_SUCCESS;
    Nearest s;
    zq_status_t status = create(list, dim, &s);
    if (status != ZQ_STATUS_SUCCESS) {
        release(&s);
        return status;
    }
    bool ordered = initial_rows(&s);
    Step step = ordered ? Step::merged : Step::unordered;
    const float threshold = clusterer->params->merge_threshold;
    while (step == Step::merged && s.live >= 2) step = merge_closest(&s, threshold);
    if (step == Step::merged || step == Step::finished) {
        *decided = true;
        status = apply(list, &s);
    }
    release(&s);
    return status;
}
