/*
 * Does the matrix arithmetic of a neural network's layers on row-major floats, leaving the large
 * products to BLAS. Callers pass in the output matrices, which project, normalize and attend
 * resize before writing; gelu and add work in place. Shapes are not checked, so callers must pass
 * sizes that fit.
 */
#include "platform/whisper/Tensor.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvorn::whisper {

void project(const Matrix& x, const Linear& layer, Matrix& y)
{
    y.resize(x.rows, layer.outputs);
    // The weights hold one row per output. A single row of x needs only a matrix-vector product,
    // which gives the same values as the general branch up to rounding.
    if (x.rows == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, layer.outputs, layer.inputs, 1.0f, layer.weight, layer.inputs,
                    x.values.data(), 1, 0.0f, y.values.data(), 1);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, x.rows, layer.outputs, layer.inputs, 1.0f,
                    x.values.data(), x.cols, layer.weight, layer.inputs, 0.0f, y.values.data(), layer.outputs);
    }
    if (layer.bias)
        for (int r = 0; r < y.rows; ++r) {
            float* out = y.row(r);
            for (int c = 0; c < layer.outputs; ++c)
                out[c] += layer.bias[c];
        }
}

void normalize(const Matrix& x, const Norm& norm, Matrix& y)
{
    y.resize(x.rows, x.cols);
    for (int r = 0; r < x.rows; ++r) {
        const float* in = x.row(r);
        float* out = y.row(r);
        double sum = 0;
        for (int c = 0; c < x.cols; ++c)
            sum += in[c];
        const double mean = sum / x.cols;
        double squares = 0;
        for (int c = 0; c < x.cols; ++c)
            squares += (in[c] - mean) * (in[c] - mean);
        // The 1e-5 keeps a row of equal values, whose variance is 0, from dividing by zero.
        const float scale = static_cast<float>(1.0 / std::sqrt(squares / x.cols + 1e-5));
        for (int c = 0; c < x.cols; ++c)
            out[c] = (in[c] - static_cast<float>(mean)) * scale * norm.gain[c] + norm.bias[c];
    }
}

void gelu(Matrix& x)
{
    constexpr float inverseSqrt2 = 0.70710678118654752f;
    for (auto& value : x.values)
        value = 0.5f * value * (1.0f + std::erf(value * inverseSqrt2));
}

void add(Matrix& x, const Matrix& y)
{
    for (std::size_t i = 0; i < x.values.size(); ++i)
        x.values[i] += y.values[i];
}

void attend(const AttentionInput& input, Matrix& scores, Matrix& result)
{
    const int queries = input.query.rows;
    const int width = input.query.cols;
    const int headWidth = width / input.heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    result.resize(queries, width);
    scores.resize(queries, input.keyCount);
    for (int head = 0; head < input.heads; ++head) {
        // Each head is a band of columns: the offset picks its first column and the full width
        // stays the stride, so nothing is copied. heads must divide width evenly; with width 512
        // and 8 heads, head 1 starts at column 64.
        const int offset = head * headWidth;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queries, input.keyCount, headWidth, scale,
                    input.query.values.data() + offset, width, input.keys.values.data() + offset, input.keys.cols,
                    0.0f, scores.values.data(), input.keyCount);
        for (int q = 0; q < queries; ++q) {
            float* row = scores.row(q);
            // A negative causalFrom hides nothing. With causalFrom 4 and 7 keys, query 0 sees keys
            // 0 to 4 and query 2 sees all seven.
            const int visible = input.causalFrom < 0 ? input.keyCount
                                                     : std::min(input.keyCount, input.causalFrom + q + 1);
            const float largest = *std::max_element(row, row + visible);
            float sum = 0;
            for (int k = 0; k < visible; ++k) {
                // With the largest score taken off, the biggest exponent is 0, so exp cannot
                // overflow and the sum is at least 1.
                row[k] = std::exp(row[k] - largest);
                sum += row[k];
            }
            for (int k = 0; k < visible; ++k)
                row[k] /= sum;
            // Hidden keys still take part in the product below, so their weights must be 0.
            std::fill(row + visible, row + input.keyCount, 0.0f);
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queries, headWidth, input.keyCount, 1.0f,
                    scores.values.data(), input.keyCount, input.values.values.data() + offset, input.values.cols,
                    0.0f, result.values.data() + offset, width);
    }
}

void setComputeThreads(int threads)
{
    // OpenBLAS keeps this setting for the whole process, not per matrix or caller.
    openblas_set_num_threads(threads);
}

} // namespace halvorn::whisper
