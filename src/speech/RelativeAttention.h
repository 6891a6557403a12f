#pragma once

#include "speech/ThreadPool.h"

namespace quenrow::speech {

// Multi-head self-attention with relative positions (Transformer-XL style), over already
// projected rows. For head h, query i and key j:
//   score = ((q_i + u_h)·k_j + (q_i + v_h)·p_{T-1-i+j}) · scale
// then a softmax over j and the weighted sum of the values. The scores are computed in
// blocks of query rows against tiles of keys with a running (online) softmax, so at most a
// tile of scores per thread exists at a time, whatever the length: the same arithmetic as
// one softmax over whole rows, up to the order of summation.
struct RelativeAttention
{
    int frames = 0; // T
    int heads = 0;
    int headDim = 0; // rows below are heads · headDim wide
    const float *query = nullptr; // [T][heads·headDim]
    const float *key = nullptr;
    const float *value = nullptr;
    const float *positions = nullptr; // [2T-1][heads·headDim]: row n is relative position T-1-n
    const float *biasU = nullptr; // [heads][headDim]
    const float *biasV = nullptr;
    float scale = 1.0f;

    // context [T][heads·headDim], spread over the pool by heads and blocks of query rows.
    void run(float *context, ThreadPool &pool) const;
};

} // namespace quenrow::speech
