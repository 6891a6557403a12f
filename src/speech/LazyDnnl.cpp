// oneDNN is loaded on the first product that runs on it, as OpenBLAS is (LazyBlas.cpp): a
// launch that never transcribes does not pay for a 40 MB library and its OpenMP runtime.

#include "speech/LazyDnnl.h"

#include <cstdio>
#include <dlfcn.h>
#include <oneapi/dnnl/dnnl.h>

namespace quenrow::speech {

namespace {

struct Dnnl
{
    decltype(&::dnnl_sgemm) sgemm = nullptr;
    void (*setThreads)(int) = nullptr;
};

const Dnnl &dnnl()
{
    static const Dnnl loaded = [] {
        Dnnl result;
        void *library = ::dlopen(QUENROW_DNNL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // The products fall back to OpenBLAS: slower, the same values within rounding.
            std::fprintf(stderr, "Quenrow: cannot load %s: %s\n", QUENROW_DNNL_LIBRARY,
                         ::dlerror());
            return result;
        }
        // The lookup through the handle also reaches the OpenMP runtime oneDNN depends on.
        auto sgemm = reinterpret_cast<decltype(&::dnnl_sgemm)>(::dlsym(library, "dnnl_sgemm"));
        auto setThreads = reinterpret_cast<void (*)(int)>(::dlsym(library, "omp_set_num_threads"));
        if (sgemm && setThreads) {
            result.sgemm = sgemm;
            result.setThreads = setThreads;
        }
        return result;
    }();
    return loaded;
}

} // namespace

bool dnnlSgemm(char transA, char transB, int m, int n, int k, float alpha, const float *a, int lda,
               const float *b, int ldb, float beta, float *c, int ldc)
{
    const Dnnl &library = dnnl();
    if (!library.sgemm)
        return false;
    // OpenMP's thread count belongs to the calling thread: each pool thread asks for a team
    // of one before its first product, so oneDNN never starts threads that compete with
    // the pool's.
    thread_local const bool single = (library.setThreads(1), true);
    (void)single;
    return library.sgemm(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc)
        == dnnl_success;
}

} // namespace quenrow::speech
