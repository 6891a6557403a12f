#pragma once

namespace quenrow::speech::gemm {

// How the second operand is stored: Transposed for a weight [n][k] (the engine's Linear
// layers and keys), Plain for [k][n] (values).
enum class Layout { Transposed, Plain };

// The kernel families a product can run on.
enum class Backend { OpenBlas, Dnnl };

// C[m,n] = alpha · A[m,k] · B + beta · C (C is not read when beta is 0), on the calling
// thread, with the kernel this processor runs fastest for the shape. Row-major, strides
// in elements.
void multiply(int m, int n, int k, float alpha, const float *a, int lda, const float *b, int ldb,
              Layout layout, float beta, float *c, int ldc);

// The same product on the given family, for tests and benchmarks; falls back to OpenBLAS
// when the other cannot be loaded.
void multiplyWith(Backend backend, int m, int n, int k, float alpha, const float *a, int lda,
                  const float *b, int ldb, Layout layout, float beta, float *c, int ldc);

// The family multiply() picks for the shape.
Backend backendFor(int m, int n, int k);

} // namespace quenrow::speech::gemm
