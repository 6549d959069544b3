#pragma once

#include <cstddef>
#include <vector>

namespace halvorn::whisper {

// A row-major matrix of floats that owns its storage: rows are positions in
// time (or tokens), columns the features of each.
struct Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<float> values;

    Matrix() = default;
    Matrix(int rows, int cols) : rows(rows), cols(cols), values(static_cast<std::size_t>(rows) * cols) {}
    // Keeps the storage when the size shrinks, so a buffer reused step after
    // step is allocated once.
    void resize(int newRows, int newCols)
    {
        rows = newRows;
        cols = newCols;
        values.resize(static_cast<std::size_t>(newRows) * newCols);
    }
    float* row(int index) { return values.data() + static_cast<std::size_t>(index) * cols; }
    const float* row(int index) const { return values.data() + static_cast<std::size_t>(index) * cols; }
};

// A projection y = x·Wᵀ + b with W stored [outputs × inputs], as the weights
// file holds it, and an optional bias.
struct Linear {
    const float* weight = nullptr;
    const float* bias = nullptr;
    int outputs = 0;
    int inputs = 0;
};

// Layer normalisation's gain and bias.
struct Norm {
    const float* gain = nullptr;
    const float* bias = nullptr;
    int size = 0;
};

// y = x·Wᵀ + b for every row of x.
void project(const Matrix& x, const Linear& layer, Matrix& y);

// Each row normalised to zero mean and unit variance, then scaled and shifted.
void normalize(const Matrix& x, const Norm& norm, Matrix& y);

// The Gaussian error linear unit, x·Φ(x), in place.
void gelu(Matrix& x);

// x += y, element by element.
void add(Matrix& x, const Matrix& y);

// Scaled dot-product attention with `heads` heads over the columns: each row
// of `query` attends to the first `keyCount` rows of `keys` and `values`.
// With `causalFrom`, query row i stands at position causalFrom + i and sees no
// key after it. The result has one row per query row.
struct AttentionInput {
    const Matrix& query;
    const Matrix& keys;
    const Matrix& values;
    int keyCount = 0;
    int heads = 1;
    int causalFrom = -1; // below zero: every query sees every key
};
void attend(const AttentionInput& input, Matrix& scores, Matrix& result);

// Sets the number of threads the matrix products use.
void setComputeThreads(int threads);

} // namespace halvorn::whisper
