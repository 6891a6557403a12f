#include "speech/Gemm.h"

#include "speech/LazyDnnl.h"

#include <cblas.h>

namespace quenrow::speech::gemm {

namespace {

// oneDNN's kernels are generated for the processor they run on; OpenBLAS's are chosen once
// per process and may be pinned to an older family by its environment. Per core, on the
// engine's shapes (projections, feed-forward tiles, attention tiles, the joint's few rows),
// oneDNN ran 1.6 to 3 times as fast with AVX-512 and 1.0 to 1.7 times with AVX2 only.
bool hasGeneratedKernels()
{
    static const bool value = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return value;
}

// Below this many multiply-adds a call's fixed cost dominates, and OpenBLAS's is lower.
constexpr double SmallProduct = 32768.0;

void openBlas(int m, int n, int k, float alpha, const float *a, int lda, const float *b, int ldb,
              Layout layout, float beta, float *c, int ldc)
{
    cblas_sgemm(CblasRowMajor, CblasNoTrans,
                layout == Layout::Transposed ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b,
                ldb, beta, c, ldc);
}

} // namespace

Backend backendFor(int m, int n, int k)
{
    if (!hasGeneratedKernels() || double(m) * n * k < SmallProduct)
        return Backend::OpenBlas;
    return Backend::Dnnl;
}

void multiplyWith(Backend backend, int m, int n, int k, float alpha, const float *a, int lda,
                  const float *b, int ldb, Layout layout, float beta, float *c, int ldc)
{
    if (m <= 0 || n <= 0)
        return;
    if (backend == Backend::Dnnl) {
        const char transB = layout == Layout::Transposed ? 'T' : 'N';
        if (dnnlSgemm('N', transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc))
            return;
    }
    openBlas(m, n, k, alpha, a, lda, b, ldb, layout, beta, c, ldc);
}

void multiply(int m, int n, int k, float alpha, const float *a, int lda, const float *b, int ldb,
              Layout layout, float beta, float *c, int ldc)
{
    multiplyWith(backendFor(m, n, k), m, n, k, alpha, a, lda, b, ldb, layout, beta, c, ldc);
}

} // namespace quenrow::speech::gemm
