/*
 * Runs the arithmetic of a neural network's layers on row-major float arrays: matrix products,
 * normalisation, activations, softmax and depthwise convolution. The elementwise functions go to a
 * row or span helper compiled for three instruction sets, and those given a pool first divide
 * their rows or elements among its threads. Matrix products are cut into tiles, and each tile goes
 * either to hand-written AVX2 code when it has few rows, or to the general multiply in Gemm. The
 * state kept here between calls is the processor check, made once; the online softmax keeps its
 * running maximum and sum in the caller's arrays, so its tiles must come one after another for a
 * given row.
 */
#include "speech/Kernels.h"

#include "speech/Gemm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace quenrow::speech::kernels {

namespace {

// Added to the variance before the square root, so a row of equal values gives a finite factor,
// 1/sqrt(1e-5) or about 316, instead of a division by zero.
constexpr float LayerNormEpsilon = 1e-5f;
// Below this many rows (the decoder's vectors), the product is split by rows of W alone.
constexpr int MinRows = 16;

// The elementwise passes below are written as plain loops that the compiler vectorises, and
// built three times: for AVX-512, for AVX2 with FMA, and for the baseline. Each row helper
// is inlined into the variant that calls it; the variant is picked once per process.
enum class Width { Baseline, Avx2, Avx512 };

Width width()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // the pool's workers all take the same variant. The widest set is tested first, and all four
    // AVX-512 subsets are required because the variant's target attribute lets the compiler use
    // each of them.
    static const Width value = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")
            && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
            return Width::Avx512;
        // FMA is tested along with AVX2 because the variants are compiled for both and
        // fewRowsPass() issues fused multiply-adds directly.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return Width::Avx2;
        return Width::Baseline;
    }();
    return value;
}

// Inlining has to be forced: a helper left as a separate function would be compiled for the
// baseline target, and the wide variants would call that narrow code.
#define QUENROW_INLINE [[gnu::always_inline]] inline
#define QUENROW_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")))
#define QUENROW_TARGET_AVX2 __attribute__((target("avx2,fma")))

// Defines name##Wide(params) that runs body (which sees params) in the widest variant.
#define QUENROW_VECTORISED(name, params, args, body)                                               \
    QUENROW_TARGET_AVX512 void name##Avx512 params body QUENROW_TARGET_AVX2 void name##Avx2 params \
        body void name##Baseline params body void name##Wide params                                \
    {                                                                                              \
        switch (width()) {                                                                         \
        case Width::Avx512:                                                                        \
            return name##Avx512 args;                                                              \
        case Width::Avx2:                                                                          \
            return name##Avx2 args;                                                                \
        case Width::Baseline:                                                                      \
            break;                                                                                 \
        }                                                                                          \
        return name##Baseline args;                                                                \
    }

// e^x to about 1.5 ulp (Cephes' polynomial after reduction by ln 2), without branches so
// that loops over it vectorise. Arguments are clamped to [-87, 88]: below, the result is
// about 1.6e-38 instead of a denormal or zero, which no caller can tell apart.
QUENROW_INLINE float fastExp(float x)
{
    // The clamps also keep the exponent built below within the normal range: -87 gives n = -126
    // and a biased exponent of 1, and 88 gives n = 127 and 254. One step further either way would
    // produce the bit pattern of zero or infinity.
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;
    constexpr float Round = 12582912.0f; // 1.5·2^23: adding it rounds to an integer
    // Between 2^23 and 2^24 floats are whole numbers, so the addition drops the fraction and the
    // subtraction leaves the nearest integer. The compiler must not cancel the two, which rules
    // out building this with value-changing float optimisations.
    const float n = (x * 1.44269504088896341f + Round) - Round;
    // ln 2 is subtracted in two parts, a short one whose product with n is exact and a small
    // correction, so r keeps its low bits. For x = 1, n is 1 and r is 0.30685; the polynomial
    // gives 1.35914, and scaling by 2^1 gives 2.71828.
    float r = x - n * 0.693359375f;
    r = r + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    // Builds 2^n by writing n + 127 into the exponent field of a float, which replaces a call to a
    // scaling function.
    const std::int32_t bits = (static_cast<std::int32_t>(n) + 127) << 23;
    return p * std::bit_cast<float>(bits);
}

// Sums and maxima kept in 16 lanes so that they vectorise (the order of a plain running sum
// must not change without leave, and it would serialise the loop).
constexpr int Lanes = 16;

QUENROW_INLINE float laneSum(const float *x, int count)
{
    float lanes[Lanes] = {};
    int i = 0;
    // Takes whole blocks of 16 only; with count 35 the lanes cover 32 values and the loop after it
    // adds the last 3. An empty input skips both and returns 0.
    for (; i + Lanes <= count; i += Lanes)
        for (int l = 0; l < Lanes; ++l)
            lanes[l] += x[i + l];
    float sum = 0.0f;
    for (; i < count; ++i)
        sum += x[i];
    for (int l = 0; l < Lanes; ++l)
        sum += lanes[l];
    return sum;
}

QUENROW_INLINE float laneMax(const float *x, int count)
{
    // Reads x[0] unconditionally, so count must be at least 1. Starting from a real element rather
    // than 0 gives the right answer for rows that are entirely negative.
    float top = x[0];
    int i = 0;
    if (count >= Lanes) {
        float lanes[Lanes];
        for (int l = 0; l < Lanes; ++l)
            lanes[l] = x[l];
        // The lanes already hold the first 16 values, so the scan resumes at 16. With count 40 it
        // takes 16 to 31, and the final loop finishes 32 to 39.
        for (i = Lanes; i + Lanes <= count; i += Lanes)
            for (int l = 0; l < Lanes; ++l)
                lanes[l] = x[i + l] > lanes[l] ? x[i + l] : lanes[l];
        for (int l = 0; l < Lanes; ++l)
            top = lanes[l] > top ? lanes[l] : top;
    }
    for (; i < count; ++i)
        top = x[i] > top ? x[i] : top;
    return top;
}

QUENROW_INLINE void normaliseRow(const float *in, int dim, const float *weight, const float *bias,
                                 float *out)
{
    // The mean must be complete before the squares are summed, hence two passes over the row. The
    // variance divides by dim, not dim - 1.
    const float mean = laneSum(in, dim) / dim;
    float lanes[Lanes] = {};
    int i = 0;
    for (; i + Lanes <= dim; i += Lanes)
        for (int l = 0; l < Lanes; ++l)
            lanes[l] += (in[i + l] - mean) * (in[i + l] - mean);
    float squares = 0.0f;
    for (; i < dim; ++i)
        squares += (in[i] - mean) * (in[i] - mean);
    for (int l = 0; l < Lanes; ++l)
        squares += lanes[l];
    const float inverse = 1.0f / std::sqrt(squares / dim + LayerNormEpsilon);
    // Each output needs only the input at the same index and statistics already computed. A
    // constant row has zero deviations and therefore comes out as bias.
    for (int c = 0; c < dim; ++c)
        out[c] = (in[c] - mean) * inverse * weight[c] + bias[c];
}

QUENROW_VECTORISED(layerNormRows,
                   (const float *x, std::size_t begin, std::size_t end, int dim,
                    const float *weight, const float *bias, float *out),
                   (x, begin, end, dim, weight, bias, out), {
                       for (std::size_t r = begin; r < end; ++r)
                           normaliseRow(x + r * dim, dim, weight, bias, out + r * dim);
                   })

QUENROW_VECTORISED(addScaledLayerNormRows,
                   (float *x, const float *delta, float scale, std::size_t begin, std::size_t end,
                    int dim, const float *weight, const float *bias, float *out),
                   (x, delta, scale, begin, end, dim, weight, bias, out), {
                       for (std::size_t r = begin; r < end; ++r) {
                           float *row = x + r * dim;
                           const float *d = delta + r * dim;
                           // The sum is stored back into x, so the caller keeps the unnormalised
                           // values there while out receives the normalised ones. Doing both per
                           // row means the normalisation reads values that were just written.
                           for (int c = 0; c < dim; ++c)
                               row[c] += scale * d[c];
                           normaliseRow(row, dim, weight, bias, out + r * dim);
                       }
                   })

QUENROW_VECTORISED(siluSpan, (float *x, std::size_t count), (x, count), {
    for (std::size_t i = 0; i < count; ++i)
        x[i] = x[i] / (1.0f + fastExp(-x[i]));
})

QUENROW_VECTORISED(addScaledSpan, (float *x, const float *y, std::size_t count, float scale),
                   (x, y, count, scale), {
                       for (std::size_t i = 0; i < count; ++i)
                           x[i] += scale * y[i];
                   })

QUENROW_VECTORISED(softmaxRowsSpan, (float *x, int rows, int cols), (x, rows, cols), {
    for (int r = 0; r < rows; ++r) {
        float *row = x + static_cast<std::size_t>(r) * cols;
        // Subtracting the maximum makes the largest term e^0 = 1, so nothing overflows and the sum
        // is at least 1. For {1, 2, 3} the terms are 0.135, 0.368 and 1, their sum is 1.503, and
        // the results are 0.090, 0.245 and 0.665. A row needs at least one column, as laneMax()
        // does.
        const float top = laneMax(row, cols);
        for (int j = 0; j < cols; ++j)
            row[j] = fastExp(row[j] - top);
        const float inverse = 1.0f / laneSum(row, cols);
        for (int j = 0; j < cols; ++j)
            row[j] *= inverse;
    }
})

QUENROW_VECTORISED(relativeSoftmaxTileRows,
                   (float *scores, int ldScores, const float *positions, int ldPositions, int rows,
                    int cols, float *maximum, float *sum, float *rescale),
                   (scores, ldScores, positions, ldPositions, rows, cols, maximum, sum, rescale), {
                       for (int i = 0; i < rows; ++i) {
                           float *row = scores + static_cast<std::size_t>(i) * ldScores;
                           // Each row starts one position earlier than the row above it. With 3
                           // rows and 4 columns, row 0 reads entries 2 to 5 and row 2 reads 0 to
                           // 3, so a positions row must hold up to rows + cols - 1 values.
                           const float *bd = positions + static_cast<std::size_t>(i) * ldPositions
                               + (rows - 1 - i);
                           for (int j = 0; j < cols; ++j)
                               row[j] += bd[j];
                           // Includes the maximum of earlier tiles, so the exponents below never
                           // exceed zero, even when this tile holds no new maximum.
                           const float top = std::max(maximum[i], laneMax(row, cols));
                           for (int j = 0; j < cols; ++j)
                               row[j] = fastExp(row[j] - top);
                           // Must be computed before maximum[i] is overwritten. If the maximum
                           // rises from 2 to 3, the factor is e^-1 = 0.368 and an earlier sum of
                           // 1.5 becomes 0.552; if it stays, the factor is exactly 1. On a first
                           // tile the clamp in fastExp() turns the huge negative difference into a
                           // tiny factor, which then multiplies a zero sum.
                           rescale[i] = fastExp(maximum[i] - top);
                           // The scores are left undivided, because the sum is final only after
                           // the row's last tile. Whatever was accumulated from earlier tiles has
                           // to be scaled by rescale[i] to match.
                           sum[i] = sum[i] * rescale[i] + laneSum(row, cols);
                           maximum[i] = top;
                       }
                   })

QUENROW_VECTORISED(gluRows,
                   (const float *x, std::size_t begin, std::size_t end, int dim, float *out),
                   (x, begin, end, dim, out), {
                       for (std::size_t r = begin; r < end; ++r) {
                           const float *a = x + r * 2 * dim;
                           const float *b = a + dim;
                           float *o = out + r * dim;
                           // Dividing by 1 + e^-b is the same as multiplying by the sigmoid of b:
                           // a gate of 0 passes half of a, and a large positive gate passes nearly
                           // all of it.
                           for (int c = 0; c < dim; ++c)
                               o[c] = a[c] / (1.0f + fastExp(-b[c]));
                       }
                   })

QUENROW_VECTORISED(depthwiseSiluRows,
                   (const float *x, int rows, int dim, const float *taps, int kernel,
                    const float *bias, std::size_t begin, std::size_t end, float *out),
                   (x, rows, dim, taps, kernel, bias, begin, end, out), {
                       const int pad = (kernel - 1) / 2;
                       for (std::size_t i = begin; i < end; ++i) {
                           // begin and end limit only the rows written. The taps reach into
                           // neighbouring rows of x that belong to other threads' ranges, so out
                           // must not overlap x.
                           float *o = out + i * dim;
                           for (int c = 0; c < dim; ++c)
                               o[c] = bias[c];
                           for (int k = 0; k < kernel; ++k) {
                               // Signed arithmetic is needed because the source can lie before the
                               // first row. With kernel 5, pad is 2 and row 0 looks at rows -2 to
                               // 2; skipping -2 and -1 has the effect of zero padding.
                               const long long source = static_cast<long long>(i) + k - pad;
                               if (source < 0 || source >= rows)
                                   continue;
                               const float *in = x + static_cast<std::size_t>(source) * dim;
                               const float *tap = taps + static_cast<std::size_t>(k) * dim;
                               for (int c = 0; c < dim; ++c)
                                   o[c] += tap[c] * in[c];
                           }
                           // The activation waits until every tap has been added, since it is not
                           // linear and cannot be applied to partial sums.
                           for (int c = 0; c < dim; ++c)
                               o[c] = o[c] / (1.0f + fastExp(-o[c]));
                       }
                   })

QUENROW_VECTORISED(sumExpSpan,
                   (const float *x, std::size_t count, float shift, float scale, double *sum),
                   (x, count, shift, scale, sum), {
                       double lanes[Lanes] = {};
                       std::size_t i = 0;
                       for (; i + Lanes <= count; i += Lanes)
                           for (int l = 0; l < Lanes; ++l)
                               lanes[l] += fastExp(scale * (x[i + l] - shift));
                       double total = 0.0;
                       for (; i < count; ++i)
                           total += fastExp(scale * (x[i] - shift));
                       for (int l = 0; l < Lanes; ++l)
                           total += lanes[l];
                       *sum = total;
                   })

QUENROW_VECTORISED(maxSpan, (const float *x, std::size_t count, float *top), (x, count, top),
                   { *top = laneMax(x, static_cast<int>(count)); })

// C = A·Wᵀ + beta·C for a few rows of A (the decoder's: one LSTM input, the joint's frames
// ahead), W read once for all of them. On weights not already in cache these ran 1.8 (eight
// rows) to 4 (one row) times as fast as oneDNN's or OpenBLAS's products, which pack W before
// using it once. Each output is summed in 8 lanes, then across them, whatever the rows.
template<int Rows, int Columns>
[[gnu::always_inline]] QUENROW_TARGET_AVX2 inline void fewRowsPass(int j, int k, const float *a,
                                                                   int lda, const float *w, int ldw,
                                                                   float beta, float *c, int ldc)
{
    __m256 sums[Rows][Columns];
#pragma GCC unroll 8
    for (int i = 0; i < Rows; ++i)
#pragma GCC unroll 8
        for (int q = 0; q < Columns; ++q)
            sums[i][q] = _mm256_setzero_ps();
    // The part of k that fills whole 8-float registers. For k = 20 it is 16, and the last 4
    // products are added by the scalar loop below, so nothing is read past the end of a row.
    const int whole = k / 8 * 8;
    for (int x = 0; x < whole; x += 8) {
        __m256 ws[Columns];
#pragma GCC unroll 8
        for (int q = 0; q < Columns; ++q)
            ws[q] = _mm256_loadu_ps(w + static_cast<std::size_t>(j + q) * ldw + x);
#pragma GCC unroll 8
        for (int i = 0; i < Rows; ++i) {
            const __m256 as = _mm256_loadu_ps(a + static_cast<std::size_t>(i) * lda + x);
#pragma GCC unroll 8
            for (int q = 0; q < Columns; ++q)
                sums[i][q] = _mm256_fmadd_ps(as, ws[q], sums[i][q]);
        }
    }
    for (int i = 0; i < Rows; ++i) {
        for (int q = 0; q < Columns; ++q) {
            // Folds the 8 lanes to 4, then 2, then 1. Lanes holding 1 to 8 become {6, 8, 10, 12},
            // then 16 and 20, then 36.
            __m128 half = _mm_add_ps(_mm256_castps256_ps128(sums[i][q]),
                                     _mm256_extractf128_ps(sums[i][q], 1));
            half = _mm_add_ps(half, _mm_movehl_ps(half, half));
            half = _mm_add_ss(half, _mm_movehdup_ps(half));
            float sum = _mm_cvtss_f32(half);
            const float *row = a + static_cast<std::size_t>(i) * lda;
            const float *column = w + static_cast<std::size_t>(j + q) * ldw;
            for (int x = whole; x < k; ++x)
                sum += row[x] * column[x];
            float &out = c[static_cast<std::size_t>(i) * ldc + j + q];
            // Tests beta instead of multiplying by it, because the output may be uninitialised
            // when beta is 0 and 0 times a NaN or infinity would still be NaN.
            out = beta == 0.0f ? sum : sum + beta * out;
        }
    }
}

// Columns (rows of W) per pass: as many as the registers allow, measured.
template<int Rows, int Columns>
QUENROW_TARGET_AVX2 void fewRowsOf(int n, int k, const float *a, int lda, const float *w, int ldw,
                                   float beta, float *c, int ldc)
{
    int j = 0;
    // Rows of W that do not fill a pass are taken singly: with n = 20 and 8 columns there are two
    // full passes and four single ones.
    for (; j + Columns <= n; j += Columns)
        fewRowsPass<Rows, Columns>(j, k, a, lda, w, ldw, beta, c, ldc);
    for (; j < n; ++j)
        fewRowsPass<Rows, 1>(j, k, a, lda, w, ldw, beta, c, ldc);
}

QUENROW_TARGET_AVX2 void fewRowsAvx2(int m, int n, int k, const float *a, int lda, const float *w,
                                     int ldw, float beta, float *c, int ldc)
{
    int row = 0;
    auto rowsOf = [&](auto pass, int rows) {
        pass(n, k, a + static_cast<std::size_t>(row) * lda, lda, w, ldw, beta,
             c + static_cast<std::size_t>(row) * ldc, ldc);
        row += rows;
    };
    // Afterwards fewer than 8 rows remain, so each smaller size is needed at most once: 15 rows
    // run as 8, 4, 2 and 1, and 13 as 8, 4 and 1. The lambda advances row after each call, which
    // makes the order of these steps significant.
    while (m - row >= 8)
        rowsOf(fewRowsOf<8, 3>, 8);
    if (m - row >= 4)
        rowsOf(fewRowsOf<4, 4>, 4);
    if (m - row >= 2)
        rowsOf(fewRowsOf<2, 8>, 2);
    if (m - row >= 1)
        rowsOf(fewRowsOf<1, 8>, 1);
}

// y = W·x + beta·y without AVX2.
void matrixVectorBaseline(int n, int k, const float *w, int ldw, const float *x, float beta,
                          float *y)
{
    for (int j = 0; j < n; ++j) {
        const float *row = w + static_cast<std::size_t>(j) * ldw;
        // Four partial sums let the compiler use 4-float registers without having to reorder the
        // additions itself.
        float lanes[4] = {};
        int c = 0;
        for (; c + 4 <= k; c += 4)
            for (int l = 0; l < 4; ++l)
                lanes[l] += row[c + l] * x[c + l];
        float sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        for (; c < k; ++c)
            sum += row[c] * x[c];
        y[j] = beta == 0.0f ? sum : sum + beta * y[j];
    }
}

bool hasAvx2()
{
    // The AVX-512 width counts too, since its variants are built with AVX2 and FMA enabled.
    return width() != Width::Baseline;
}

} // namespace

namespace {

struct Tiling
{
    int rows = 0, columns = 0; // of A and of W per tile
};

// A linear()'s tiles on `threads` threads. Each product call packs its share of A and W
// before the arithmetic: measured per core with oneDNN, a rows × columns tile costs about
// (1 + 31/rows + 17/columns) times its multiply-adds, so 128 × 256 tiles ran at 80 % of the
// speed of 750 × 512 ones. The tiling with the least work for the busiest thread wins,
// among those giving each thread at least two tiles: one the system runs late leaves its
// second to the others.
Tiling tiling(int m, int n, int threads)
{
    // The largest number of tiles worth asking for, about 16 rows by 64 columns each. Capping the
    // minimum by it ensures that a small product still finds a tiling: 16 × 64 on 8 threads asks
    // for one tile, not sixteen.
    const int finest = ((m + MinRows - 1) / MinRows) * ((n + 63) / 64);
    const int minimumTiles = std::min(2 * threads, finest);
    Tiling best;
    double bestCost = 0.0;
    for (int widest : {64, 128, 256, 512, 1024}) {
        const int columnTiles = (n + widest - 1) / widest;
        const int columns = (n + columnTiles - 1) / columnTiles;
        for (int split = 1; split <= (m + MinRows - 1) / MinRows; ++split) {
            const int rows = (m + split - 1) / split;
            // Counted again from the rounded-up height, because rounding can leave fewer tiles
            // than split: 289 rows split 18 ways gives tiles of 17 rows, and only 17 of them.
            const int tiles = (m + rows - 1) / rows * columnTiles;
            if (tiles < minimumTiles)
                continue;
            // The busiest thread's share is the tile count divided by the threads, rounded up. For
            // 128 × 512 on 4 threads at least 8 tiles are required; 128 × 64 tiles take 2 rounds
            // and cost 24704, while 64 × 128 tiles cost 26496 because fewer rows share the
            // packing, so the first shape is chosen.
            const int rounds = (tiles + threads - 1) / threads;
            const double cost =
                rounds * double(rows) * columns * (1.0 + 31.0 / rows + 17.0 / columns);
            // Zero rows marks that nothing has been chosen yet. On equal cost the earlier
            // candidate stays, which is the one with narrower tiles or fewer row splits.
            if (best.rows == 0 || cost < bestCost) {
                best = {rows, columns};
                bestCost = cost;
            }
        }
    }
    return best;
}

// The tiling of linear(); then(out, rows, cols, ldc) runs on each finished tile while it is
// still in cache.
template<typename Then>
void linearTiles(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
                 const float *bias, float *c, int ldc, bool accumulate, Then then)
{
    auto product = [&](int row0, int rows, int col0, int cols) {
        float *out = c + static_cast<std::size_t>(row0) * ldc + col0;
        // The bias is written into the output first and the product then added on top with beta 1,
        // which saves a second pass over the tile. Without bias or accumulation beta is 0 and the
        // old contents of C are ignored.
        if (bias) {
            for (int r = 0; r < rows; ++r) {
                float *line = out + static_cast<std::size_t>(r) * ldc;
                for (int j = 0; j < cols; ++j)
                    line[j] = (accumulate ? line[j] : 0.0f) + bias[col0 + j];
            }
        }
        const float beta = (bias || accumulate) ? 1.0f : 0.0f;
        const float *from = a + static_cast<std::size_t>(row0) * lda;
        const float *columns = w + static_cast<std::size_t>(col0) * k;
        // Tests the height of the tile, not of the whole matrix, so short tiles of a tall product
        // come here as well: 17 rows are split into tiles of at most 9.
        if (rows < MinRows && hasAvx2()) {
            fewRowsAvx2(rows, cols, k, from, lda, columns, k, beta, out, ldc);
            return;
        }
        if (rows == 1) {
            matrixVectorBaseline(cols, k, columns, k, from, beta, out);
            return;
        }
        gemm::multiply(rows, cols, k, 1.0f, a + static_cast<std::size_t>(row0) * lda, lda,
                       w + static_cast<std::size_t>(col0) * k, k, gemm::Layout::Transposed, beta,
                       out, ldc);
    };
    // Kept apart from product() because that one returns early on two paths; the follow-up step
    // has to run after whichever kernel was used.
    auto block = [&](int row0, int rows, int col0, int cols) {
        product(row0, rows, col0, cols);
        then(c + static_cast<std::size_t>(row0) * ldc + col0, rows, cols, ldc);
    };
    const int threads = pool.size();
    if (m >= MinRows) {
        // Tiles claimed one at a time, so that none waits long for the last.
        const auto [rows, columns] = tiling(m, n, threads);
        // Derived from the chosen tile size so that the last tile in each direction is never
        // empty. Tiles cover separate parts of C, so threads write without locking.
        const int rowTiles = (m + rows - 1) / rows;
        const int columnTiles = (n + columns - 1) / columns;
        pool.parallelForEach(
            static_cast<std::size_t>(rowTiles) * columnTiles, [&](std::size_t tile) {
                // Neighbouring tiles share rows of W, which is the larger.
                const int row0 = static_cast<int>(tile) % rowTiles * rows;
                const int col0 = static_cast<int>(tile) / rowTiles * columns;
                block(row0, std::min(rows, m - row0), col0, std::min(columns, n - col0));
            });
        return;
    }
    if (threads == 1) {
        block(0, m, 0, n);
        return;
    }
    // Few rows (the decoder's vectors): split the output columns in groups of 64.
    const int groups = (n + 63) / 64;
    // Each thread gets a contiguous run of groups, and the last one is cut at n: with n = 200
    // there are 4 groups, and a thread given groups 2 and 3 computes columns 128 to 199.
    pool.parallelFor(groups, [&](std::size_t begin, std::size_t end) {
        const int col0 = static_cast<int>(begin) * 64;
        const int col1 = std::min(n, static_cast<int>(end) * 64);
        block(0, m, col0, col1 - col0);
    });
}

} // namespace

void matrixVector(int n, int k, const float *w, int ldw, const float *x, float beta, float *y)
{
    // Treats x as a matrix A of one row and y as the single output row. With one row the strides k
    // and 1 passed for them are never stepped over.
    if (hasAvx2())
        fewRowsAvx2(1, n, k, x, k, w, ldw, beta, y, 1);
    else
        matrixVectorBaseline(n, k, w, ldw, x, beta, y);
}

void linear(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
            const float *bias, float *c, int ldc, bool accumulate)
{
    linearTiles(pool, m, n, k, a, lda, w, bias, c, ldc, accumulate, [](float *, int, int, int) {});
}

void linearSilu(ThreadPool &pool, int m, int n, int k, const float *a, int lda, const float *w,
                const float *bias, float *c, int ldc)
{
    linearTiles(pool, m, n, k, a, lda, w, bias, c, ldc, false,
                [](float *out, int rows, int cols, int stride) {
                    // Goes row by row because a tile's rows lie stride floats apart, and the
                    // values between them belong to other tiles, which would otherwise be
                    // activated twice or too early.
                    for (int r = 0; r < rows; ++r)
                        siluSpanWide(out + static_cast<std::size_t>(r) * stride, cols);
                });
}

void layerNorm(ThreadPool &pool, const float *x, int rows, int dim, const float *weight,
               const float *bias, float *out)
{
    // Rows do not depend on one another, so the result is the same however the pool divides them.
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        layerNormRowsWide(x, begin, end, dim, weight, bias, out);
    });
}

void addScaledLayerNorm(ThreadPool &pool, float *x, const float *delta, float scale, int rows,
                        int dim, const float *weight, const float *bias, float *out)
{
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        addScaledLayerNormRowsWide(x, delta, scale, begin, end, dim, weight, bias, out);
    });
}

float sigmoid(float x)
{
    // For a very negative x the exponential overflows to infinity and the quotient is 0, the
    // correct limit.
    return 1.0f / (1.0f + std::exp(-x));
}

void silu(ThreadPool &pool, float *x, std::size_t count)
{
    pool.parallelFor(
        count, [&](std::size_t begin, std::size_t end) { siluSpanWide(x + begin, end - begin); });
}

void relu(float *x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] = std::max(x[i], 0.0f);
}

void addScaled(ThreadPool &pool, float *x, const float *y, std::size_t count, float scale)
{
    pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
        addScaledSpanWide(x + begin, y + begin, end - begin, scale);
    });
}

void softmaxRows(float *x, int rows, int cols)
{
    // Runs wholly on the calling thread; a caller wanting parallelism divides the rows itself.
    softmaxRowsSpanWide(x, rows, cols);
}

void relativeSoftmaxTile(float *scores, int ldScores, const float *positions, int ldPositions,
                         int rows, int cols, float *maximum, float *sum, float *rescale)
{
    relativeSoftmaxTileRowsWide(scores, ldScores, positions, ldPositions, rows, cols, maximum, sum,
                                rescale);
}

void glu(ThreadPool &pool, const float *x, int rows, int dim, float *out)
{
    pool.parallelFor(
        rows, [&](std::size_t begin, std::size_t end) { gluRowsWide(x, begin, end, dim, out); });
}

void depthwiseSilu(ThreadPool &pool, const float *x, int rows, int dim, const float *taps,
                   int kernel, const float *bias, float *out)
{
    // Every range receives the full x and the total row count, since rows at its edges need
    // neighbours outside it.
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        depthwiseSiluRowsWide(x, rows, dim, taps, kernel, bias, begin, end, out);
    });
}

double sumExp(const float *x, std::size_t count, float shift, float scale)
{
    // The variants generated by the macro return nothing, so the sum comes back through a pointer.
    // It is accumulated in double lanes, which limits rounding loss over long inputs.
    double sum = 0.0;
    sumExpSpanWide(x, count, shift, scale, &sum);
    return sum;
}

float maxValue(const float *x, std::size_t count)
{
    // Only a placeholder that maxSpanWide() overwrites, so negative maxima come back unchanged.
    // The count is converted to int on the way and has to fit one.
    float top = 0.0f;
    maxSpanWide(x, count, &top);
    return top;
}

} // namespace quenrow::speech::kernels
