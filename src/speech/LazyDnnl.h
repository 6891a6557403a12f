#pragma once

namespace quenrow::speech {

// oneDNN's row-major sgemm ('N' or 'T' per operand), loaded on the first call. Runs on the
// calling thread: the engine's pool owns the cores. False, with nothing written, when the
// library cannot be loaded or refuses the arguments.
bool dnnlSgemm(char transA, char transB, int m, int n, int k, float alpha, const float *a, int lda,
               const float *b, int ldb, float beta, float *c, int ldc);

} // namespace quenrow::speech
