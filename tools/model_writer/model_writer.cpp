/*
 * Builds Quelda models in memory and turns them into the byte layout of a model file. random_model
 * fills a Model from a seeded splitmix64 generator in a fixed order, so one seed and shape give
 * the same model, with zero_matrix sizing each Matrix. serialize walks the Model field by field
 * through a Bytes writer that appends to one growing vector, and write_file puts the result on
 * disk.
 */
#include "model_writer/model_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zqtools {
namespace {

// Appends to a caller-owned vector, which must outlive the writer. Integers go out least
// significant byte first whatever the host order, so i32(1) gives 01 00 00 00 and i16(-2) gives FE
// FF.
class Bytes {
public:
    explicit Bytes(std::vector<uint8_t> &out) : out_(out) {}
    void raw(const void *data, size_t size)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void i32(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void i16(int16_t v)
    {
        const auto u = static_cast<uint16_t>(v);
        out_.push_back(static_cast<uint8_t>(u));
        out_.push_back(static_cast<uint8_t>(u >> 8));
    }
    void f32(float v)
    {
        uint32_t u;
        // Copies the float's bit pattern, so the file holds those bits unchanged rather than a
        // converted number.
        std::memcpy(&u, &v, 4);
        i32(static_cast<int32_t>(u));
    }
    void matrix(const Matrix &m)
    {
        i32(m.input_dim);
        i32(m.output_dim);
        // Neither bias nor weights carries its own length; the two dimensions just written fix
        // both sizes: output_dim bytes, then output_dim times input_dim bytes.
        raw(m.bias.data(), m.bias.size());
        raw(m.weights.data(), m.weights.size());
    }

private:
    std::vector<uint8_t> &out_;
};

// splitmix64: small, fast and identical on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t uniform(int32_t lo, int32_t hi) // inclusive
    {
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    // Keeps the top 53 bits and divides by 2^53, giving a double in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    uint64_t state_;
};

Matrix random_matrix(Random &rng, int32_t input_dim, int32_t output_dim, int32_t range)
{
    Matrix m = zero_matrix(input_dim, output_dim);
    for (auto &b : m.bias) b = static_cast<int8_t>(rng.uniform(-range, range));
    for (auto &w : m.weights) w = static_cast<int8_t>(rng.uniform(-range, range));
    return m;
}

} // namespace

Matrix zero_matrix(int32_t input_dim, int32_t output_dim)
{
    Matrix m;
    m.input_dim = input_dim;
    m.output_dim = output_dim;
    m.bias.assign(static_cast<size_t>(output_dim), 0);
    m.weights.assign(static_cast<size_t>(output_dim) * static_cast<size_t>(input_dim), 0);
    return m;
}

Model random_model(const Shape &shape, uint64_t seed)
{
    Random rng(seed);
    Model model;
    model.cmvn_mean.assign(40, 0);
    model.cmvn_scale.assign(40, 1024);
    const int32_t h = shape.hidden;
    // Draw order shapes the result: all forward layers, then all backward layers, then the output
    // matrix, then the reference, so reordering these steps changes what a seed yields. Layer 0
    // reads 80 inputs and later layers h; each matrix has 3*h outputs, so with h = 128 layer 0
    // holds 384 biases and 30720 weights.
    for (auto *direction : {&model.forward, &model.backward}) {
        for (int32_t i = 0; i < shape.num_layers; ++i) {
            Layer layer;
            layer.input = random_matrix(rng, i == 0 ? 80 : h, 3 * h, shape.weight_range);
            layer.recurrent = random_matrix(rng, h, 3 * h, shape.weight_range);
            direction->push_back(std::move(layer));
        }
    }
    model.output = random_matrix(rng, h, shape.embedding, shape.weight_range);
    model.window_length = shape.window_length;
    model.window_margin = shape.window_margin;
    double norm = 0.0;
    std::vector<double> ref(static_cast<size_t>(shape.embedding));
    for (auto &v : ref) {
        v = rng.unit() * 2.0 - 1.0;
        norm += v * v;
    }
    // An all-zero draw would give norm 0; dividing by 1 instead keeps the values finite.
    norm = std::sqrt(norm > 0.0 ? norm : 1.0);
    for (double v : ref) model.reference.push_back(static_cast<float>(v / norm));
    return model;
}

std::vector<uint8_t> serialize(const Model &model)
{
    std::vector<uint8_t> out;
    Bytes w(out);
    w.raw("quelda", 6);
    w.raw("1.0.0", 5);
    // Only the mean length is written and the scale values follow with no count, so the layout
    // holds only when scale has as many entries as mean.
    w.i32(static_cast<int32_t>(model.cmvn_mean.size()));
    for (int16_t v : model.cmvn_mean) w.i16(v);
    for (int16_t v : model.cmvn_scale) w.i16(v);
    // One layer count is written, for forward; the backward layers follow with no count of their
    // own.
    w.i32(static_cast<int32_t>(model.forward.size()));
    for (const auto &layer : model.forward) {
        w.matrix(layer.input);
        w.matrix(layer.recurrent);
    }
    for (const auto &layer : model.backward) {
        w.matrix(layer.input);
        w.matrix(layer.recurrent);
    }
    w.matrix(model.output);
    w.i32(model.window_length);
    w.i32(model.window_margin);
    w.f32(model.merge_threshold);
    w.f32(model.reassign_threshold);
    w.f32(model.online_threshold);
    w.f32(model.reference_threshold);
    w.i32(static_cast<int32_t>(model.reference.size()));
    for (float v : model.reference) w.f32(v);
    return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a short write, and buffered data can still fail to flush there, so
    // both results decide the return.
    return std::fclose(file) == 0 && ok;
}

} // namespace zqtools
