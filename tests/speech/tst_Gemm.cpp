#include "speech/Gemm.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace quenrow::speech;

namespace {

std::vector<float> values(std::size_t count, std::uint32_t seed)
{
    std::vector<float> out(count);
    std::uint32_t state = seed;
    for (auto &value : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        value = static_cast<float>(state % 20001) / 10000.0f - 1.0f;
    }
    return out;
}

struct Case
{
    int m, n, k;
    gemm::Layout layout;
    int pad; // added to every leading dimension, as a head's slice of wider rows has
    float alpha, beta;
};

} // namespace

Q_DECLARE_METATYPE(Case)

// Every kernel family the products can run on, against a plain loop in double precision,
// on the engine's shapes cut down to what a plain loop checks quickly, and on the sizes
// where blocked kernels go wrong: one row, one column, odd sizes, edges of tiles, strides
// wider than the rows, a scaled product added to what C holds.
class TestGemm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void productsMatchAPlainLoop_data()
    {
        using L = gemm::Layout;
        QTest::addColumn<Case>("shape");
        QTest::newRow("one element") << Case {1, 1, 1, L::Transposed, 0, 1.0f, 0.0f};
        QTest::newRow("one frame through a projection")
            << Case {1, 1024, 1024, L::Transposed, 0, 1.0f, 0.0f};
        QTest::newRow("one output column") << Case {37, 1, 300, L::Transposed, 0, 1.0f, 0.0f};
        QTest::newRow("odd sizes") << Case {7, 13, 5, L::Transposed, 0, 1.0f, 0.0f};
        QTest::newRow("odd sizes, plain layout") << Case {7, 13, 5, L::Plain, 0, 1.0f, 0.0f};
        QTest::newRow("off the tiles") << Case {67, 129, 257, L::Transposed, 3, 1.0f, 0.0f};
        QTest::newRow("feed-forward of 375 frames")
            << Case {375, 256, 1024, L::Transposed, 0, 1.0f, 0.0f};
        QTest::newRow("scores against 3751 keys")
            << Case {64, 3751, 128, L::Transposed, 896, 0.088f, 0.0f};
        QTest::newRow("values of 3751 keys") << Case {64, 128, 3751, L::Plain, 896, 1.0f, 0.0f};
        QTest::newRow("3751 frames, added to C")
            << Case {3751, 24, 40, L::Transposed, 5, 1.0f, 1.0f};
        QTest::newRow("scaled and accumulated") << Case {33, 65, 129, L::Plain, 1, -0.5f, 0.75f};
    }

    void productsMatchAPlainLoop()
    {
        QFETCH(Case, shape);
        const auto [m, n, k, layout, pad, alpha, beta] = shape;
        const bool transposed = layout == gemm::Layout::Transposed;
        const int lda = k + pad;
        const int ldb = (transposed ? k : n) + pad;
        const int ldc = n + pad;
        const auto a = values(std::size_t(m) * lda, 2463534242u);
        const auto b = values(std::size_t(transposed ? n : k) * ldb, 88675123u);
        const auto c0 = values(std::size_t(m) * ldc, 521288629u);
        const auto bAt = [&](int kk, int j) {
            return transposed ? b[std::size_t(j) * ldb + kk] : b[std::size_t(kk) * ldb + j];
        };

        for (const auto backend : {gemm::Backend::OpenBlas, gemm::Backend::Dnnl}) {
            auto c = c0;
            if (beta == 0.0f) // C is not read then: garbage in it must not show
                std::fill(c.begin(), c.end(), std::numeric_limits<float>::quiet_NaN());
            gemm::multiplyWith(backend, m, n, k, alpha, a.data(), lda, b.data(), ldb, layout, beta,
                               c.data(), ldc);
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < n; ++j) {
                    double sum = 0.0, magnitude = 0.0;
                    for (int kk = 0; kk < k; ++kk) {
                        const double term = double(a[std::size_t(i) * lda + kk]) * bAt(kk, j);
                        sum += term;
                        magnitude += std::abs(term);
                    }
                    const double before = c0[std::size_t(i) * ldc + j];
                    const double expected = alpha * sum + beta * before;
                    const double scale = std::abs(alpha) * magnitude + std::abs(beta * before);
                    const double got = c[std::size_t(i) * ldc + j];
                    if (!(std::abs(got - expected) <= 1e-4 * std::max(scale, 1e-6)))
                        QFAIL(qPrintable(QStringLiteral("backend %1, C[%2][%3] = %4, expected %5")
                                             .arg(int(backend))
                                             .arg(i)
                                             .arg(j)
                                             .arg(got)
                                             .arg(expected)));
                }
            }
            // Padding columns of C are not written.
            for (int i = 0; i < m; ++i) {
                for (int j = n; j < ldc; ++j) {
                    const float got = c[std::size_t(i) * ldc + j];
                    QVERIFY(beta == 0.0f ? std::isnan(got) : got == c0[std::size_t(i) * ldc + j]);
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestGemm)
#include "tst_Gemm.moc"
