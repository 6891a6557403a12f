/*
 * Runs the speech kernels on repeatable pseudo-random input and compares the results with
 * reference values, mostly plain loops in double precision. One global data table supplies the row
 * length, so each test function runs once per length. Kernels that work in place get a copy, or
 * have their input saved first, because the reference needs the original values. The fused linear
 * and SiLU kernel is instead compared with its two separate steps, which other tests here check
 * against plain arithmetic.
 */
#include "speech/Kernels.h"

#include <QTest>

#include <cmath>
#include <vector>

using namespace quenrow::speech;

namespace {

// Values from -range to range, spread irregularly so that no two rows look alike.
std::vector<float> values(std::size_t count, float range)
{
    std::vector<float> out(count);
    // The seed is fixed, so failures repeat, and two calls with the same count and range return
    // the same numbers. It must not be zero, since the xorshift steps below would then yield zero
    // forever.
    std::uint32_t state = 2463534242u;
    for (auto &value : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder runs from 0 to 20000, which maps to -1 to 1 before scaling: 15000 with a
        // range of 60 gives 30.
        value = range * (static_cast<float>(state % 20001) / 10000.0f - 1.0f);
    }
    return out;
}

// At -500 the exponential is about 1e217, which a double still holds, so the result is a tiny
// negative number and not NaN.
double silu(double x)
{
    return x / (1.0 + std::exp(-x));
}

// Within a relative tolerance of the double-precision value, or an absolute one near zero.
bool close(float actual, double expected)
{
    // An expected value of 0.001 allows an error of 2e-6, one of 30 allows 6e-5. A NaN fails, as
    // its comparison is false.
    return std::abs(actual - expected) <= 2e-6 * std::max(1.0, std::abs(expected));
}

} // namespace

// The vectorised kernels against plain double-precision arithmetic, on lengths around the
// vector widths (tails included) and on arguments far outside exp's float range.
class TestKernels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<int>("length");
        // 1029 is 64 blocks of 16 and a tail of 5.
        for (int length : {1, 7, 15, 16, 17, 40, 1029})
            QTest::newRow(QByteArray::number(length).constData()) << length;
    }

    void softmaxSumsToOneAndMatches()
    {
        QFETCH_GLOBAL(int, length);
        const int rows = 3;
        auto x = values(static_cast<std::size_t>(rows) * length, 60.0f);
        // At length 1 this is the whole first row, and its weight must then be one.
        x[0] = -1e4f; // underflows: weight zero, not NaN
        const auto input = x;
        kernels::softmaxRows(x.data(), rows, length);
        for (int r = 0; r < rows; ++r) {
            const float *in = input.data() + static_cast<std::size_t>(r) * length;
            const float *out = x.data() + static_cast<std::size_t>(r) * length;
            // Subtracting the largest entry cancels out of the quotient and keeps every
            // exponential at or below 1. Inputs 1 and 3 give exp(-2) = 0.135 and 1, so the weights
            // are 0.119 and 0.881.
            double top = in[0], sum = 0.0;
            for (int j = 0; j < length; ++j)
                top = std::max(top, double(in[j]));
            for (int j = 0; j < length; ++j)
                sum += std::exp(in[j] - top);
            for (int j = 0; j < length; ++j)
                QVERIFY2(std::abs(out[j] - std::exp(in[j] - top) / sum) < 1e-6,
                         qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(j)));
        }
    }

    void maxAndSumOfExponentialsMatch()
    {
        QFETCH_GLOBAL(int, length);
        auto x = values(length, 40.0f);
        // At length 1 this is also the maximum, so the sum of exponentials must be 1.
        x[length / 2] = -1e4f;
        double top = x[0];
        for (float value : x)
            top = std::max(top, double(value));
        QCOMPARE(double(kernels::maxValue(x.data(), x.size())), top);
        // The largest entry contributes exp(0) = 1 at either scale, so expected is at least 1 and
        // the relative tolerance below cannot shrink to nothing.
        for (float scale : {1.0f, 0.33f}) {
            double expected = 0.0;
            for (float value : x)
                expected += std::exp(scale * (value - top));
            const double sum = kernels::sumExp(x.data(), x.size(), static_cast<float>(top), scale);
            QVERIFY2(std::abs(sum - expected) < 1e-6 * expected,
                     qPrintable(QStringLiteral("%1 vs %2").arg(sum).arg(expected)));
        }
    }

    void siluGluAndDepthwiseMatch()
    {
        QFETCH_GLOBAL(int, length);
        ThreadPool pool(3);
        auto x = values(static_cast<std::size_t>(length) * 2, 30.0f);
        // These extremes serve both kernels: silu must give about 0 and 500, and in glu the last
        // gate saturates at 1 and passes its channel unchanged.
        x[0] = -500.0f;
        x.back() = 500.0f;
        auto activated = x;
        kernels::silu(pool, activated.data(), activated.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            QVERIFY2(close(activated[i], silu(x[i])), qPrintable(QString::number(x[i])));

        // One row of 2·length channels gated down to length.
        std::vector<float> gated(length);
        kernels::glu(pool, x.data(), 1, length, gated.data());
        // The first half of the row holds the values and the second half their gates, so channel c
        // is paired with length + c. The input x is still raw here, because silu worked on a copy.
        for (int c = 0; c < length; ++c)
            QVERIFY(close(gated[c], x[c] / (1.0 + std::exp(-double(x[length + c])))));

        // Kernel 3 over rows of `length` channels, zero padded at both ends.
        const int rows = 5, kernel = 3;
        const auto input = values(static_cast<std::size_t>(rows) * length, 2.0f);
        const auto taps = values(static_cast<std::size_t>(kernel) * length, 1.0f);
        const auto bias = values(length, 0.5f);
        std::vector<float> out(input.size());
        kernels::depthwiseSilu(pool, input.data(), rows, length, taps.data(), kernel, bias.data(),
                               out.data());
        // Each channel has its own three taps, stored as kernel rows of length values, and
        // channels do not mix. The window is centred on t: row 0 would need source -1 for its
        // first tap and row 4 source 5 for its last, and both count as zero.
        for (int t = 0; t < rows; ++t) {
            for (int c = 0; c < length; ++c) {
                double sum = bias[c];
                for (int k = 0; k < kernel; ++k) {
                    const int source = t + k - 1;
                    if (source >= 0 && source < rows)
                        sum += double(taps[k * length + c]) * input[source * length + c];
                }
                QVERIFY(close(out[t * length + c], silu(sum)));
            }
        }
    }

    // Both tilings: rows split among threads, and few rows with the columns split.
    void linearSiluActivatesEveryTile()
    {
        QFETCH_GLOBAL(int, length);
        ThreadPool pool(3);
        const int k = 9;
        // Two rows are fewer than the three threads, while 70 rows leave plenty for each.
        for (int m : {2, 70}) {
            const auto a = values(static_cast<std::size_t>(m) * k, 1.0f);
            const auto w = values(static_cast<std::size_t>(length) * k, 1.0f);
            const auto bias = values(length, 0.5f);
            std::vector<float> fused(static_cast<std::size_t>(m) * length);
            auto plain = fused;
            kernels::linearSilu(pool, m, length, k, a.data(), k, w.data(), bias.data(),
                                fused.data(), length);
            // The reference takes the same product unactivated and then applies silu to the whole
            // output, so a tile that the fused kernel left unactivated, or activated twice, shows
            // up as a difference.
            kernels::linear(pool, m, length, k, a.data(), k, w.data(), bias.data(), plain.data(),
                            length);
            kernels::silu(pool, plain.data(), plain.size());
            for (std::size_t i = 0; i < fused.size(); ++i)
                QVERIFY2(std::abs(fused[i] - plain[i])
                             <= 1e-6f * std::max(1.0f, std::abs(plain[i])),
                         qPrintable(QStringLiteral("m %1 at %2").arg(m).arg(i)));
        }
    }

    // Every tiling the thread count and shape lead to, the single-row product and the
    // few-row split included, covers each output once: against a plain double loop, with
    // bias, and adding to what the output held.
    void linearMatchesPlainProduct()
    {
        QFETCH_GLOBAL(int, length);
        const int n = length, k = 37; // k leaves a tail after whole vectors
        for (int threads : {1, 2, 3, 8}) {
            ThreadPool pool(threads);
            for (int m : {1, 5, 8, 15, 16, 50, 301}) {
                const auto a = values(static_cast<std::size_t>(m) * k, 1.0f);
                const auto w = values(static_cast<std::size_t>(n) * k, 1.0f);
                const auto bias = values(n, 0.5f);
                const auto before = values(static_cast<std::size_t>(m) * n, 2.0f);
                for (bool accumulate : {false, true}) {
                    // The output starts with old contents even when accumulate is false, so a
                    // kernel that adds where it should overwrite is caught.
                    auto c = before;
                    kernels::linear(pool, m, n, k, a.data(), k, w.data(), bias.data(), c.data(), n,
                                    accumulate);
                    for (int i = 0; i < m; ++i) {
                        for (int j = 0; j < n; ++j) {
                            const std::size_t at = static_cast<std::size_t>(i) * n + j;
                            // The bias is added once in both modes; the old contents count just
                            // when accumulating.
                            double expected = bias[j] + (accumulate ? before[at] : 0.0);
                            // The weights lie with one row of k values per output, so output j
                            // reads w from j * k onwards.
                            for (int x = 0; x < k; ++x)
                                expected += double(a[i * k + x]) * w[j * k + x];
                            QVERIFY2(std::abs(c[at] - expected)
                                         <= 1e-5 * std::max(1.0, std::abs(expected)),
                                     qPrintable(
                                         QStringLiteral("%1 threads, %2 rows, at %3, %4: %5 vs %6")
                                             .arg(threads)
                                             .arg(m)
                                             .arg(i)
                                             .arg(j)
                                             .arg(c[at])
                                             .arg(expected)));
                        }
                    }
                }
            }
        }
    }

    void addScaledLayerNormMatches()
    {
        QFETCH_GLOBAL(int, length);
        ThreadPool pool(3);
        const int rows = 4;
        auto x = values(static_cast<std::size_t>(rows) * length, 3.0f);
        for (float &value : x)
            value += 100.0f; // a large mean must not cost precision
        const auto delta = values(x.size(), 1.0f);
        const auto weight = values(length, 2.0f);
        const auto bias = values(length, 1.0f);
        // Saved because the kernel also writes the scaled sum back into x, which the loop below
        // checks.
        const auto before = x;
        std::vector<float> out(x.size()), plain(x.size());
        kernels::addScaledLayerNorm(pool, x.data(), delta.data(), 0.5f, rows, length, weight.data(),
                                    bias.data(), out.data());
        // Has to follow the fused call: x now holds the sum, so normalising it alone must
        // reproduce out.
        kernels::layerNorm(pool, x.data(), rows, length, weight.data(), bias.data(), plain.data());
        for (int r = 0; r < rows; ++r) {
            double mean = 0.0, squares = 0.0;
            std::vector<double> sum(length);
            for (int c = 0; c < length; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * length + c;
                sum[c] = double(before[i]) + 0.5 * delta[i];
                QVERIFY(close(x[i], sum[c]));
                mean += sum[c] / length;
            }
            // This is the variance divided by length, not length - 1. At length 1 it is 0; the
            // 1e-5 under the root then avoids 0 / 0, and the output is just the bias.
            for (int c = 0; c < length; ++c)
                squares += (sum[c] - mean) * (sum[c] - mean) / length;
            for (int c = 0; c < length; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * length + c;
                const double expected =
                    (sum[c] - mean) / std::sqrt(squares + 1e-5) * weight[c] + bias[c];
                // The tolerance is wider than in close() because floats near 100 lie about 7.6e-6
                // apart, and that rounding is carried through the subtraction of the mean and the
                // scaling by weight.
                QVERIFY2(std::abs(out[i] - expected) < 2e-4,
                         qPrintable(QStringLiteral("%1 vs %2").arg(out[i]).arg(expected)));
                QCOMPARE(plain[i], out[i]);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestKernels)
#include "tst_Kernels.moc"
