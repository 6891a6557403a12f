#include "speech/Kernels.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>

namespace quenrow::speech::kernels {

namespace {

constexpr float LayerNormEpsilon = 1e-5f;
// Below this many rows per thread, splitting the weight rows balances better.
constexpr int MinRowsPerThread = 16;

} // namespace

void linear(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
            const float *bias, float *c, int ldc, bool accumulate)
{
    auto block = [&](int row0, int rows, int col0, int cols) {
        float *out = c + static_cast<std::size_t>(row0) * ldc + col0;
        if (bias) {
            for (int r = 0; r < rows; ++r) {
                float *line = out + static_cast<std::size_t>(r) * ldc;
                for (int j = 0; j < cols; ++j)
                    line[j] = (accumulate ? line[j] : 0.0f) + bias[col0 + j];
            }
        }
        const float beta = (bias || accumulate) ? 1.0f : 0.0f;
        if (rows == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, cols, k, 1.0f,
                        w + static_cast<std::size_t>(col0) * k, k,
                        a + static_cast<std::size_t>(row0) * lda, 1, beta, out, 1);
            return;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, cols, k, 1.0f,
                    a + static_cast<std::size_t>(row0) * lda, lda,
                    w + static_cast<std::size_t>(col0) * k, k, beta, out, ldc);
    };
    const int threads = pool.size();
    if (threads == 1) {
        block(0, m, 0, n);
        return;
    }
    if (m >= MinRowsPerThread * threads) {
        // One tile per thread. Each tile packs its rows of A and its rows of W, so pick
        // the grid that packs the least: rows·k/r + cols·k/c.
        int rowParts = threads, columnParts = 1;
        double best = -1.0;
        for (int r = 1; r <= threads; ++r) {
            if (threads % r != 0 || n / (threads / r) < 16)
                continue;
            const double packed = double(m) / r + double(n) / (threads / r);
            if (best < 0.0 || packed < best) {
                best = packed;
                rowParts = r;
                columnParts = threads / r;
            }
        }
        pool.parallelFor(threads, [&](std::size_t begin, std::size_t end) {
            for (std::size_t tile = begin; tile < end; ++tile) {
                const int r = static_cast<int>(tile) / columnParts;
                const int q = static_cast<int>(tile) % columnParts;
                const int row0 = m * r / rowParts, row1 = m * (r + 1) / rowParts;
                const int col0 = n * q / columnParts, col1 = n * (q + 1) / columnParts;
                block(row0, row1 - row0, col0, col1 - col0);
            }
        });
        return;
    }
    // Few rows (the decoder's vectors): split the output columns in groups of 64.
    const int groups = (n + 63) / 64;
    pool.parallelFor(groups, [&](std::size_t begin, std::size_t end) {
        const int col0 = static_cast<int>(begin) * 64;
        const int col1 = std::min(n, static_cast<int>(end) * 64);
        block(0, m, col0, col1 - col0);
    });
}

void layerNorm(ThreadPool &pool, const float *x, int rows, int dim, const float *weight,
               const float *bias, float *out)
{
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const float *in = x + r * dim;
            float *o = out + r * dim;
            float sum = 0.0f;
            for (int i = 0; i < dim; ++i)
                sum += in[i];
            const float mean = sum / dim;
            float squares = 0.0f;
            for (int i = 0; i < dim; ++i) {
                const float centred = in[i] - mean;
                squares += centred * centred;
            }
            const float inverse = 1.0f / std::sqrt(squares / dim + LayerNormEpsilon);
            for (int i = 0; i < dim; ++i)
                o[i] = (in[i] - mean) * inverse * weight[i] + bias[i];
        }
    });
}

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

void silu(ThreadPool &pool, float *x, std::size_t count)
{
    pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            x[i] = x[i] / (1.0f + std::exp(-x[i]));
    });
}

void relu(float *x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] = std::max(x[i], 0.0f);
}

void addScaled(ThreadPool &pool, float *x, const float *y, std::size_t count, float scale)
{
    pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            x[i] += scale * y[i];
    });
}

void softmaxRows(float *x, int rows, int cols)
{
    for (int r = 0; r < rows; ++r) {
        float *row = x + static_cast<std::size_t>(r) * cols;
        const float top = *std::max_element(row, row + cols);
        float sum = 0.0f;
        for (int j = 0; j < cols; ++j) {
            row[j] = std::exp(row[j] - top);
            sum += row[j];
        }
        const float inverse = 1.0f / sum;
        for (int j = 0; j < cols; ++j)
            row[j] *= inverse;
    }
}

} // namespace quenrow::speech::kernels
