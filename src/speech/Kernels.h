#pragma once

#include "speech/ThreadPool.h"

#include <cstddef>

namespace quenrow::speech::kernels {

// C[M,N] = A[M,K] · W[N,K]ᵀ (+ bias[N]) (+ C when accumulate), spread over the pool in
// one tile per thread, or by rows of W when A has only a few rows.
void linear(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
            const float *bias, float *c, int ldc, bool accumulate = false);

// y[n] = W[n][k] · x[k] (+ beta · y), on the calling thread; y is not read when beta is 0.
void matrixVector(int n, int k, const float *w, int ldw, const float *x, float beta, float *y);

// linear(), then SiLU, each tile activated as soon as it is computed.
void linearSilu(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
                const float *bias, float *c, int ldc);

// Row-wise layer normalisation (epsilon 1e-5) of x[rows, dim] into out.
void layerNorm(ThreadPool &pool, const float *x, int rows, int dim, const float *weight,
               const float *bias, float *out);

void silu(ThreadPool &pool, float *x, std::size_t count);
void relu(float *x, std::size_t count);
// x[i] += scale · y[i]
void addScaled(ThreadPool &pool, float *x, const float *y, std::size_t count, float scale);
// Softmax of each row in place.
void softmaxRows(float *x, int rows, int cols);

// One key tile of an online softmax over relative-position attention scores: adds to row i
// of scores [rows][cols] the skewed position terms positions[i][rows-1-i+j], then raises the
// running maximum of the row, replaces each score by e^(score - maximum), and updates the
// running sum. rescale[i] is the factor by which what was summed before must be scaled.
// A first tile starts with maximum at the lowest float and sum zero.
void relativeSoftmaxTile(float *scores, int ldScores, const float *positions, int ldPositions,
                         int rows, int cols, float *maximum, float *sum, float *rescale);

float sigmoid(float x);

// x += scale · delta, then out = layerNorm(x), in one pass over the rows.
void addScaledLayerNorm(ThreadPool &pool, float *x, const float *delta, float scale, int rows,
                        int dim, const float *weight, const float *bias, float *out);
// Gated linear unit over x[rows][2·dim]: out[r][c] = x[r][c] · σ(x[r][dim + c]).
void glu(ThreadPool &pool, const float *x, int rows, int dim, float *out);
// Depthwise convolution over time (kernel taps [kernel][dim], zero padding (kernel-1)/2 on
// both sides, plus bias[dim]) followed by SiLU, from x[rows][dim] into out.
void depthwiseSilu(ThreadPool &pool, const float *x, int rows, int dim, const float *taps,
                   int kernel, const float *bias, float *out);
// Σ exp(scale · (x[i] - shift)) over count values, summed in double; the caller keeps the
// exponents at or below zero (shift at least the maximum for a positive scale).
double sumExp(const float *x, std::size_t count, float shift, float scale);
// Largest value of x[0, count), count > 0.
float maxValue(const float *x, std::size_t count);

} // namespace quenrow::speech::kernels
