"""Reference implementation of streaming Sortformer diarization in PyTorch.

Written from the published model description, on a plain
state dict. DTYPE is float64 for the fixtures; the generator also runs it in float32 to
check that no discrete decision depends on rounding.
"""

import math

import torch
import torch.nn.functional as F

import parakeet_reference as pr

DTYPE = torch.float64
SPEAKERS = 4
NEG_INF = float("-inf")
MAX_INDEX = 99999


def _w(sd, key):
    return sd[key].to(DTYPE)


# --- front end: log-mel without normalisation -----------------------------------------

def log_mel(audio16k, window, fb):
    """[L, 128] log-mel features (time-major), no per-feature normalisation."""
    x = torch.as_tensor(audio16k, dtype=torch.float64)
    n = x.shape[0]
    length = n // pr.HOP
    y = x.clone()
    y[1:] = x[1:] - 0.97 * x[:-1]
    padded = F.pad(y, (pr.N_FFT // 2, pr.N_FFT // 2))
    frames = padded.unfold(0, pr.N_FFT, pr.HOP)[:length]
    win = torch.zeros(pr.N_FFT, dtype=torch.float64)
    side = (pr.N_FFT - pr.WIN) // 2
    win[side:side + pr.WIN] = window.to(torch.float64)
    spectrum = torch.fft.rfft(frames * win, dim=-1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    mel = power @ fb.reshape(fb.shape[-2], fb.shape[-1]).to(torch.float64).T
    return torch.log(mel + pr.LOG_GUARD).to(DTYPE)


# --- encoder with biases and input scaling ---------------------------------------------

def pre_encode(mel, sd):
    """mel [L, 128] -> [ceil(L/8), d]."""
    x = mel[None, None]
    p = "encoder.pre_encode.conv."
    x = F.relu(F.conv2d(x, _w(sd, p + "0.weight"), _w(sd, p + "0.bias"), stride=2, padding=1))
    channels = x.shape[1]
    for dw, pw in ((2, 3), (5, 6)):
        x = F.conv2d(x, _w(sd, f"{p}{dw}.weight"), _w(sd, f"{p}{dw}.bias"), stride=2, padding=1,
                     groups=channels)
        x = F.relu(F.conv2d(x, _w(sd, f"{p}{pw}.weight"), _w(sd, f"{p}{pw}.bias")))
    _, c, t, f = x.shape
    x = x[0].permute(1, 0, 2).reshape(t, c * f)
    return x @ _w(sd, "encoder.pre_encode.out.weight").T + _w(sd, "encoder.pre_encode.out.bias")


def _linear(x, sd, prefix):
    return x @ _w(sd, prefix + ".weight").T + _w(sd, prefix + ".bias")


def _norm(x, sd, prefix):
    return F.layer_norm(x, (x.shape[-1],), _w(sd, prefix + ".weight"), _w(sd, prefix + ".bias"), 1e-5)


def _feed_forward(x, sd, prefix):
    return _linear(F.silu(_linear(x, sd, prefix + ".linear1")), sd, prefix + ".linear2")


def _rel_attention(x, pe, sd, prefix, heads):
    t, d = x.shape
    dk = d // heads
    q = _linear(x, sd, prefix + ".linear_q").reshape(t, heads, dk).transpose(0, 1)
    k = _linear(x, sd, prefix + ".linear_k").reshape(t, heads, dk).transpose(0, 1)
    v = _linear(x, sd, prefix + ".linear_v").reshape(t, heads, dk).transpose(0, 1)
    p = (pe @ _w(sd, prefix + ".linear_pos.weight").T).reshape(-1, heads, dk).transpose(0, 1)
    u = _w(sd, prefix + ".pos_bias_u")[:, None, :]
    vb = _w(sd, prefix + ".pos_bias_v")[:, None, :]
    ac = (q + u) @ k.transpose(1, 2)
    bd_full = (q + vb) @ p.transpose(1, 2)
    i = torch.arange(t)[:, None]
    j = torch.arange(t)[None, :]
    bd = torch.gather(bd_full, 2, (t - 1 - i + j).expand(heads, t, t))
    scores = torch.softmax((ac + bd) / math.sqrt(dk), dim=-1)
    return _linear((scores @ v).transpose(0, 1).reshape(t, d), sd, prefix + ".linear_out")


def _convolution(x, sd, prefix):
    d = x.shape[1]
    h = x @ _w(sd, prefix + ".pointwise_conv1.weight")[:, :, 0].T + _w(sd, prefix + ".pointwise_conv1.bias")
    h = h[:, :d] * torch.sigmoid(h[:, d:])
    kernel = _w(sd, prefix + ".depthwise_conv.weight")
    pad = (kernel.shape[-1] - 1) // 2
    h = F.conv1d(h.T[None], kernel, _w(sd, prefix + ".depthwise_conv.bias"), padding=pad, groups=d)[0].T
    bn = prefix + ".batch_norm."
    h = (h - _w(sd, bn + "running_mean")) / torch.sqrt(_w(sd, bn + "running_var") + 1e-5)
    h = F.silu(h * _w(sd, bn + "weight") + _w(sd, bn + "bias"))
    return h @ _w(sd, prefix + ".pointwise_conv2.weight")[:, :, 0].T + _w(sd, prefix + ".pointwise_conv2.bias")


def conformer(z, sd, layers, heads):
    """Pre-encode embeddings [T, d] -> encoder output [T, d]; returns every layer's output."""
    t, d = z.shape
    x = z * math.sqrt(d)
    pe = pr.relative_positions(t, d).to(DTYPE)
    outputs = []
    for i in range(layers):
        p = f"encoder.layers.{i}."
        x = x + 0.5 * _feed_forward(_norm(x, sd, p + "norm_feed_forward1"), sd, p + "feed_forward1")
        x = x + _rel_attention(_norm(x, sd, p + "norm_self_att"), pe, sd, p + "self_attn", heads)
        x = x + _convolution(_norm(x, sd, p + "norm_conv"), sd, p + "conv")
        x = x + 0.5 * _feed_forward(_norm(x, sd, p + "norm_feed_forward2"), sd, p + "feed_forward2")
        x = _norm(x, sd, p + "norm_out")
        outputs.append(x)
    return outputs


def transformer(x, sd, layers, heads):
    t, d = x.shape
    dh = d // heads
    scale = dh ** 0.25
    for j in range(layers):
        p = f"transformer_encoder.layers.{j}."
        a = p + "first_sub_layer."
        q = (_linear(x, sd, a + "query_net") / scale).reshape(t, heads, dh).transpose(0, 1)
        k = (_linear(x, sd, a + "key_net") / scale).reshape(t, heads, dh).transpose(0, 1)
        v = _linear(x, sd, a + "value_net").reshape(t, heads, dh).transpose(0, 1)
        context = (torch.softmax(q @ k.transpose(1, 2), dim=-1) @ v).transpose(0, 1).reshape(t, d)
        x = _norm(x + _linear(context, sd, a + "out_projection"), sd, p + "layer_norm_1")
        f = p + "second_sub_layer."
        x = _norm(x + _linear(F.relu(_linear(x, sd, f + "dense_in")), sd, f + "dense_out"), sd,
                  p + "layer_norm_2")
    return x


def speaker_probabilities(z, sd, layers, heads, t_layers, t_heads):
    """[S+F+chunk, d] pre-encode embeddings -> ([rows, 4] probabilities, conformer outputs)."""
    encoded = conformer(z, sd, layers, heads)
    h = _linear(encoded[-1], sd, "sortformer_modules.encoder_proj")
    y = transformer(h, sd, t_layers, t_heads)
    y = F.relu(_linear(F.relu(y), sd, "sortformer_modules.first_hidden_to_hidden"))
    return torch.sigmoid(_linear(y, sd, "sortformer_modules.single_hidden_to_spks")), encoded


# --- speaker cache compression ------------------------------------------------------------

def top_indices(values, k):
    """Indices of the k largest values, the lower index first among equal values."""
    order = sorted(range(len(values)), key=lambda i: (-values[i], i))
    return order[:k]


def compression_scores(preds, cfg):
    """Compression scores [n, 4], before the silence placeholders."""
    n = preds.shape[0]
    per_spk = cfg["spkcache_len"] // SPEAKERS - cfg["sil_frames"]
    strong = int(math.floor(per_spk * 0.75))
    weak = int(math.floor(per_spk * 1.5))
    min_pos = int(math.floor(per_spk * 0.5))
    thr = 0.25
    log_p = torch.log(torch.clamp(preds, min=thr))
    log_1p = torch.log(torch.clamp(1.0 - preds, min=thr))
    scores = log_p - log_1p + log_1p.sum(dim=1, keepdim=True) + math.log(2.0)
    speech = preds > 0.5
    scores = torch.where(speech, scores, torch.full_like(scores, NEG_INF))
    positive = scores > 0
    crowded = positive.sum(dim=0) >= min_pos
    replace = (~positive) & speech & crowded[None, :]
    scores = torch.where(replace, torch.full_like(scores, NEG_INF), scores)
    scores[cfg["spkcache_len"]:] += 0.05
    for count, boost in ((strong, 2.0 * math.log(2.0)), (weak, math.log(2.0))):
        for s in range(SPEAKERS):
            column = scores[:, s].tolist()
            for i in top_indices(column, min(count, n)):
                scores[i, s] += boost
    return scores


def compress(embs, preds, mean_sil, cfg):
    """Returns (embs, preds, selected frame indices with -1 for silence rows, scores)."""
    n = embs.shape[0]
    sil = cfg["sil_frames"]
    scores = compression_scores(preds, cfg)
    padded = torch.cat([scores, torch.full((sil, SPEAKERS), float("inf"), dtype=scores.dtype)])
    flat = padded.T.reshape(-1).tolist()
    picks = top_indices(flat, cfg["spkcache_len"])
    picks = sorted(MAX_INDEX if flat[i] == NEG_INF else i for i in picks)
    selected = []
    for index in picks:
        frame = index % (n + sil)
        selected.append(-1 if index == MAX_INDEX or frame >= n else frame)
    new_embs = torch.stack([mean_sil if f < 0 else embs[f] for f in selected])
    new_preds = torch.stack([torch.zeros(SPEAKERS, dtype=preds.dtype) if f < 0 else preds[f]
                             for f in selected])
    return new_embs, new_preds, selected, scores


# --- streaming -----------------------------------------------------------------------

class Streamer:
    def __init__(self, sd, cfg, model):
        self.sd = sd
        self.cfg = cfg
        self.model = model  # dict: layers, heads, t_layers, t_heads, d_model
        d = model["d_model"]
        self.cache = torch.zeros(0, d, dtype=DTYPE)
        self.cache_preds = None
        self.fifo = torch.zeros(0, d, dtype=DTYPE)
        self.fifo_preds = torch.zeros(0, SPEAKERS, dtype=DTYPE)
        self.mean_sil = torch.zeros(d, dtype=DTYPE)
        self.n_sil = 0
        self.steps = []

    def run(self, mel):
        cfg = self.cfg
        n_mel = mel.shape[0]
        c8 = 8 * cfg["chunk_len"]
        outputs = []
        start = 0
        while start < n_mel:
            end = min(start + c8, n_mel)
            lo = min(8 * cfg["lc"], start)
            ro = min(8 * cfg["rc"], n_mel - end)
            outputs.append(self.step(mel[start - lo:end + ro], lo // 8, -(-ro // 8)))
            start = end
        return torch.cat(outputs)

    def step(self, mel_chunk, lc, rc):
        cfg, m = self.cfg, self.model
        x = pre_encode(mel_chunk, self.sd)
        c = x.shape[0] - lc - rc
        s, f = self.cache.shape[0], self.fifo.shape[0]
        z = torch.cat([self.cache, self.fifo, x])
        preds, _ = speaker_probabilities(z, self.sd, m["layers"], m["heads"], m["t_layers"], m["t_heads"])
        emitted = preds[s + f + lc:s + f + lc + c]
        record = {"preds": preds.clone(), "emitted": emitted.clone(), "lc": lc, "rc": rc, "c": c,
                  "selected": None, "silence_updated": False, "scores": None}
        self.fifo_preds = torch.cat([preds[s:s + f], emitted])
        self.fifo = torch.cat([self.fifo, x[lc:lc + c]])
        if f + c > cfg["fifo_len"]:
            pop = min(max(cfg["update_period"], c - cfg["fifo_len"] + f), f + c)
            pop_embs, pop_preds = self.fifo[:pop], self.fifo_preds[:pop]
            self.fifo, self.fifo_preds = self.fifo[pop:], self.fifo_preds[pop:]
            silent = pop_preds.sum(dim=1) < 0.2
            count = int(silent.sum())
            record["silence_sums"] = pop_preds.sum(dim=1).tolist()
            if count > 0:
                total = self.mean_sil * self.n_sil + pop_embs[silent].sum(dim=0)
                self.n_sil += count
                self.mean_sil = total / max(self.n_sil, 1)
                record["silence_updated"] = True
            self.cache = torch.cat([self.cache, pop_embs])
            if self.cache_preds is not None:
                self.cache_preds = torch.cat([self.cache_preds, pop_preds])
            if self.cache.shape[0] > cfg["spkcache_len"]:
                if self.cache_preds is None:
                    self.cache_preds = torch.cat([preds[:s], pop_preds])
                record["compress_input"] = self.cache_preds.clone()
                self.cache, self.cache_preds, selected, scores = compress(
                    self.cache, self.cache_preds, self.mean_sil, cfg)
                record["selected"] = selected
                record["scores"] = scores
        record["cache"] = self.cache.clone()
        record["cache_preds"] = None if self.cache_preds is None else self.cache_preds.clone()
        record["fifo"] = self.fifo.clone()
        record["fifo_preds"] = self.fifo_preds.clone()
        record["mean_sil"] = self.mean_sil.clone()
        self.steps.append(record)
        return emitted
