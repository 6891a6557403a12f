#include "speech/RelativeAttention.h"

#include "speech/Gemm.h"
#include "speech/Kernels.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace quenrow::speech {

namespace {

// Query rows per work item and keys per tile: a tile's scores, position terms, keys,
// values and accumulated context (about 0.8 MB for 128-wide heads) stay in a core's L2.
// 128 query rows rather than 64 ran the attention 15 % faster per core: each product
// packs its share of keys and positions once for twice the rows.
constexpr int QueryBlock = 128;
constexpr int KeyTile = 256;

// Per thread, kept across calls so that they are not allocated for every block.
struct Tile
{
    std::vector<float> qu, qv, scores, positions, context, maximum, sum, rescale;
};

// Context rows [i0, i0 + QueryBlock) of head h.
void queryBlock(const RelativeAttention &a, int h, int i0, Tile &tile, float *context)
{
    const int t = a.frames;
    const int dk = a.headDim;
    const int d = a.heads * dk;
    const int n = std::min(t, i0 + QueryBlock) - i0;
    const float *u = a.biasU + h * dk;
    const float *vb = a.biasV + h * dk;
    tile.qu.resize(static_cast<std::size_t>(n) * dk);
    tile.qv.resize(tile.qu.size());
    for (int i = 0; i < n; ++i) {
        const float *row = a.query + static_cast<std::size_t>(i0 + i) * d + h * dk;
        for (int c = 0; c < dk; ++c) {
            tile.qu[i * dk + c] = (row[c] + u[c]) * a.scale;
            tile.qv[i * dk + c] = (row[c] + vb[c]) * a.scale;
        }
    }
    // Query row i meets key j through table row T-1-(i0+i)+j: a key tile [j0, j0+m)
    // needs table rows [T-i0-n+j0, T-i0-n+j0+n-1+m), n-1 of them shared with the tile
    // before, whose position terms are kept (shifted) rather than computed again.
    const int width = n - 1 + KeyTile;
    tile.scores.resize(static_cast<std::size_t>(n) * KeyTile);
    tile.positions.resize(static_cast<std::size_t>(n) * width);
    tile.context.assign(static_cast<std::size_t>(n) * dk, 0.0f);
    tile.maximum.assign(n, -FLT_MAX);
    tile.sum.assign(n, 0.0f);
    tile.rescale.resize(n);
    const int firstRow = t - i0 - n;
    for (int j0 = 0; j0 < t; j0 += KeyTile) {
        const int m = std::min(KeyTile, t - j0);
        gemm::multiply(n, m, dk, 1.0f, tile.qu.data(), dk,
                       a.key + static_cast<std::size_t>(j0) * d + h * dk, d,
                       gemm::Layout::Transposed, 0.0f, tile.scores.data(), KeyTile);
        if (j0 == 0) {
            gemm::multiply(n, n - 1 + m, dk, 1.0f, tile.qv.data(), dk,
                           a.positions + static_cast<std::size_t>(firstRow) * d + h * dk, d,
                           gemm::Layout::Transposed, 0.0f, tile.positions.data(), width);
        } else {
            for (int i = 0; i < n; ++i) {
                float *row = tile.positions.data() + static_cast<std::size_t>(i) * width;
                std::copy(row + KeyTile, row + KeyTile + n - 1, row);
            }
            gemm::multiply(n, m, dk, 1.0f, tile.qv.data(), dk,
                           a.positions + static_cast<std::size_t>(firstRow + j0 + n - 1) * d
                               + h * dk,
                           d, gemm::Layout::Transposed, 0.0f, tile.positions.data() + n - 1, width);
        }
        kernels::relativeSoftmaxTile(tile.scores.data(), KeyTile, tile.positions.data(), width, n,
                                     m, tile.maximum.data(), tile.sum.data(), tile.rescale.data());
        if (j0 > 0) {
            for (int i = 0; i < n; ++i) {
                float *row = tile.context.data() + static_cast<std::size_t>(i) * dk;
                for (int c = 0; c < dk; ++c)
                    row[c] *= tile.rescale[i];
            }
        }
        gemm::multiply(n, dk, m, 1.0f, tile.scores.data(), KeyTile,
                       a.value + static_cast<std::size_t>(j0) * d + h * dk, d, gemm::Layout::Plain,
                       1.0f, tile.context.data(), dk);
    }
    for (int i = 0; i < n; ++i) {
        const float inverse = 1.0f / tile.sum[i];
        const float *row = tile.context.data() + static_cast<std::size_t>(i) * dk;
        float *out = context + static_cast<std::size_t>(i0 + i) * d + h * dk;
        for (int c = 0; c < dk; ++c)
            out[c] = row[c] * inverse;
    }
}

} // namespace

void RelativeAttention::run(float *context, ThreadPool &pool) const
{
    const int blocks = (frames + QueryBlock - 1) / QueryBlock;
    pool.parallelForEach(static_cast<std::size_t>(heads) * blocks, [&](std::size_t item) {
        thread_local Tile tile;
        queryBlock(*this, static_cast<int>(item) / blocks,
                   static_cast<int>(item % blocks) * QueryBlock, tile, context);
    });
}

} // namespace quenrow::speech
