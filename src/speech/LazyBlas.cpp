// The BLAS functions the engine calls, loaded on their first call rather than at
// process start: OpenBLAS is a large library whose load starts a thread per core
// that spins for a while, which a launch that never transcribes should not pay.

#include <cblas.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

struct Blas
{
    decltype(&::cblas_sgemm) sgemm = nullptr;
    decltype(&::cblas_sgemv) sgemv = nullptr;
    decltype(&::openblas_set_num_threads) setNumThreads = nullptr;
};

template<typename Function>
void resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function) {
        std::fprintf(stderr, "Quenrow: %s is missing from %s\n", name, QUENROW_OPENBLAS_LIBRARY);
        std::abort();
    }
}

const Blas &blas()
{
    // A function-local static: loaded once, safely from any thread.
    static const Blas loaded = [] {
        void *library = ::dlopen(QUENROW_OPENBLAS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // Without it the engine cannot compute anything; the package depends on it.
            std::fprintf(stderr, "Quenrow: cannot load %s: %s\n", QUENROW_OPENBLAS_LIBRARY,
                         ::dlerror());
            std::abort();
        }
        Blas result;
        resolve(library, "cblas_sgemm", result.sgemm);
        resolve(library, "cblas_sgemv", result.sgemv);
        resolve(library, "openblas_set_num_threads", result.setNumThreads);
        // The engine keeps OpenBLAS single-threaded; the threads it started at load poll
        // for work for a while, so stop them now. blas_thread_shutdown_ is not in the
        // public header but is exported (OpenBLAS calls it before a fork); without it
        // only the saving is lost. Setting the count again later would restart them.
        result.setNumThreads(1);
        using Shutdown = int (*)();
        if (auto shutdown = reinterpret_cast<Shutdown>(::dlsym(library, "blas_thread_shutdown_")))
            shutdown();
        return result;
    }();
    return loaded;
}

} // namespace

extern "C" {

void cblas_sgemm(OPENBLAS_CONST enum CBLAS_ORDER order, OPENBLAS_CONST enum CBLAS_TRANSPOSE transA,
                 OPENBLAS_CONST enum CBLAS_TRANSPOSE transB, OPENBLAS_CONST blasint m,
                 OPENBLAS_CONST blasint n, OPENBLAS_CONST blasint k, OPENBLAS_CONST float alpha,
                 OPENBLAS_CONST float *a, OPENBLAS_CONST blasint lda, OPENBLAS_CONST float *b,
                 OPENBLAS_CONST blasint ldb, OPENBLAS_CONST float beta, float *c,
                 OPENBLAS_CONST blasint ldc)
{
    blas().sgemm(order, transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void cblas_sgemv(OPENBLAS_CONST enum CBLAS_ORDER order, OPENBLAS_CONST enum CBLAS_TRANSPOSE trans,
                 OPENBLAS_CONST blasint m, OPENBLAS_CONST blasint n, OPENBLAS_CONST float alpha,
                 OPENBLAS_CONST float *a, OPENBLAS_CONST blasint lda, OPENBLAS_CONST float *x,
                 OPENBLAS_CONST blasint incx, OPENBLAS_CONST float beta, float *y,
                 OPENBLAS_CONST blasint incy)
{
    blas().sgemv(order, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void openblas_set_num_threads(int threads)
{
    blas().setNumThreads(threads);
}

} // extern "C"
