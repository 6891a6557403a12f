#include "speech/Gemm.h"

#include "speech/LazyDnnl.h"

#include <cblas.h>

namespace quenrow::speech::gemm {

namespace {

// oneDNN's kernels are generated for the processor they run on; OpenBLAS's are chosen
// once per process and may be pinned to an older family by its environment. On AVX-512
// the generated ones ran the encoder's products about twice as fast as OpenBLAS's AVX2
// kernels; without AVX-512 the two were not compared here, so OpenBLAS keeps them.
bool hasAvx512()
{
    static const bool value = __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl");
    return value;
}

void openBlas(int m, int n, int k, float alpha, const float *a, int lda, const float *b, int ldb,
              Layout layout, float beta, float *c, int ldc)
{
    cblas_sgemm(CblasRowMajor, CblasNoTrans,
                layout == Layout::Transposed ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b,
                ldb, beta, c, ldc);
}

} // namespace

Backend backendFor(int, int, int)
{
    return hasAvx512() ? Backend::Dnnl : Backend::OpenBlas;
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
