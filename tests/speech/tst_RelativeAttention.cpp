/*
 * Compares RelativeAttention::run with a direct evaluation of the same formula in double
 * precision. inputs() fills vectors from fixed seeds and points an attention at them, and
 * plainAttention() computes each row in full. The test runs the attention on a pool of three,
 * compares every element, then repeats it on a pool of one and expects equal results.
 */
#include "speech/RelativeAttention.h"

#include <QTest>

#include <cmath>
#include <vector>

using namespace quenrow::speech;

namespace {

std::vector<float> values(std::size_t count, std::uint32_t seed, float range)
{
    std::vector<float> out(count);
    // The xorshift steps keep a zero state at zero, so the seed must not be 0.
    std::uint32_t state = seed;
    for (auto &value : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder runs from 0 to 20000 and maps to -range up to range: 15000 with range 2
        // gives 2 * (1.5 - 1) = 1.
        value = range * (static_cast<float>(state % 20001) / 10000.0f - 1.0f);
    }
    return out;
}

// Owns the data that attention points into. Returning or moving it is fine, because a moved vector
// keeps its heap storage, but a copy's pointers would still lead into the original.
struct Inputs
{
    std::vector<float> q, k, v, p, u, vb;
    RelativeAttention attention;
};

Inputs inputs(int frames, int heads, int headDim)
{
    const std::size_t d = std::size_t(heads) * headDim;
    Inputs in;
    // Wide enough a range that the softmax is far from uniform: a wrong maximum or a
    // missed rescale shows.
    in.q = values(frames * d, 2463534242u, 2.0f);
    in.k = values(frames * d, 88675123u, 2.0f);
    in.v = values(frames * d, 521288629u, 1.0f);
    // One row for each distance between key and query, from -(frames - 1) to frames - 1.
    in.p = values((2 * frames - 1) * d, 123456789u, 2.0f);
    in.u = values(d, 362436069u, 0.5f);
    in.vb = values(d, 5783321u, 0.5f);
    auto &a = in.attention;
    a.frames = frames;
    a.heads = heads;
    a.headDim = headDim;
    a.query = in.q.data();
    a.key = in.k.data();
    a.value = in.v.data();
    a.positions = in.p.data();
    a.biasU = in.u.data();
    a.biasV = in.vb.data();
    a.scale = 1.0f / std::sqrt(float(headDim));
    return in;
}

// The definition, one softmax over each whole row, in double precision.
std::vector<double> plainAttention(const Inputs &in)
{
    const auto &a = in.attention;
    const int t = a.frames, dk = a.headDim;
    const std::size_t d = std::size_t(a.heads) * dk;
    std::vector<double> context(t * d), scores(t);
    for (int h = 0; h < a.heads; ++h) {
        for (int i = 0; i < t; ++i) {
            double top = -INFINITY;
            for (int j = 0; j < t; ++j) {
                double score = 0.0;
                // Picks the position row by j - i, shifted so that it can't be negative. With 7
                // frames, equal indices use row 6, query 6 with key 0 uses row 0, and query 0 with
                // key 6 uses row 12.
                const std::size_t n = std::size_t(t - 1 - i + j);
                for (int c = 0; c < dk; ++c) {
                    const double q = in.q[i * d + h * dk + c];
                    // The query enters twice with different biases: with u against the key, and
                    // with vb against the position row.
                    score += (q + in.u[h * dk + c]) * in.k[j * d + h * dk + c]
                        + (q + in.vb[h * dk + c]) * in.p[n * d + h * dk + c];
                }
                scores[j] = score * a.scale;
                top = std::max(top, scores[j]);
            }
            // Subtracting the row's highest score makes every exponent 0 or less, so exp can't
            // overflow. The top entry gives 1, so the sum is never 0.
            double sum = 0.0;
            for (int j = 0; j < t; ++j)
                sum += scores[j] = std::exp(scores[j] - top);
            for (int j = 0; j < t; ++j)
                for (int c = 0; c < dk; ++c)
                    context[i * d + h * dk + c] += scores[j] / sum * in.v[j * d + h * dk + c];
        }
    }
    return context;
}

} // namespace

// The blocked attention with its running softmax against the definition, on lengths
// below, at and past the edges of its query blocks and key tiles, and the real head width.
class TestRelativeAttention : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesWholeRowSoftmax_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("heads");
        QTest::addColumn<int>("headDim");
        QTest::newRow("one frame") << 1 << 2 << 16;
        QTest::newRow("7 frames, inside one tile") << 7 << 3 << 8;
        QTest::newRow("375 frames, 128-wide heads") << 375 << 2 << 128;
        QTest::newRow("3751 frames, past a tile edge") << 3751 << 2 << 8;
    }

    void matchesWholeRowSoftmax()
    {
        QFETCH(int, frames);
        QFETCH(int, heads);
        QFETCH(int, headDim);
        const auto in = inputs(frames, heads, headDim);
        // NaN marks elements that run() leaves unwritten or adds to instead of setting.
        // Comparisons with NaN are false, so the negated test below reports them, where a plain
        // "greater than" would let them pass.
        std::vector<float> context(std::size_t(frames) * heads * headDim, NAN);
        in.attention.run(context.data(), m_pool);
        const auto expected = plainAttention(in);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Each result is a weighted mean of values between -1 and 1, so the bound is in effect
            // an absolute 1e-5.
            if (!(std::abs(context[i] - expected[i])
                  <= 1e-5 * std::max(1.0, std::abs(expected[i]))))
                QFAIL(qPrintable(QStringLiteral("context[%1] = %2, expected %3")
                                     .arg(i)
                                     .arg(context[i])
                                     .arg(expected[i])));
        }

        // Work is split by heads and query blocks, never by thread count: bit for bit the
        // same on one thread.
        std::vector<float> alone(context.size());
        ThreadPool single(1);
        in.attention.run(alone.data(), single);
        QVERIFY(alone == context);
    }

private:
    ThreadPool m_pool {3};
};

QTEST_GUILESS_MAIN(TestRelativeAttention)
#include "tst_RelativeAttention.moc"
