#pragma once

#include "speech/ThreadPool.h"

#include <cstddef>

namespace quenrow::speech::kernels {

// C[M,N] = A[M,K] · W[N,K]ᵀ (+ bias[N]) (+ C when accumulate), spread over the pool in
// one tile per thread, or by rows of W when A has only a few rows.
void linear(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
            const float *bias, float *c, int ldc, bool accumulate = false);

// Row-wise layer normalisation (epsilon 1e-5) of x[rows, dim] into out.
void layerNorm(ThreadPool &pool, const float *x, int rows, int dim, const float *weight,
               const float *bias, float *out);

void silu(ThreadPool &pool, float *x, std::size_t count);
void relu(float *x, std::size_t count);
// x[i] += scale · y[i]
void addScaled(ThreadPool &pool, float *x, const float *y, std::size_t count, float scale);
// Softmax of each row in place.
void softmaxRows(float *x, int rows, int cols);

float sigmoid(float x);

} // namespace quenrow::speech::kernels
