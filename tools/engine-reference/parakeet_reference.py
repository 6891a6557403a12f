"""Reference implementation of Parakeet TDT inference in PyTorch.

Written from the published model description, on a plain
state dict, in float64 so that the fixtures it produces carry no float32 rounding of their
own. The C++ engine in src/speech/ is checked against it.
"""

import ctypes
import math

import torch
import torch.nn.functional as F

HOP = 160
N_FFT = 512
WIN = 400
FRAME_SECONDS = 0.08
LOG_GUARD = 2.0 ** -24


# --- audio -----------------------------------------------------------------------------

class _IoSpec(ctypes.Structure):
    _fields_ = [("itype", ctypes.c_int), ("otype", ctypes.c_int), ("scale", ctypes.c_double),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


class _QualitySpec(ctypes.Structure):
    _fields_ = [("precision", ctypes.c_double), ("phase_response", ctypes.c_double),
                ("passband_end", ctypes.c_double), ("stopband_begin", ctypes.c_double),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


def resample_hq(samples, in_rate, out_rate):
    """float32 samples resampled with libsoxr's HQ recipe, as the engine does."""
    import numpy as np
    lib = ctypes.CDLL("libsoxr.so.0")
    lib.soxr_quality_spec.restype = _QualitySpec
    lib.soxr_quality_spec.argtypes = [ctypes.c_ulong, ctypes.c_ulong]
    lib.soxr_io_spec.restype = _IoSpec
    lib.soxr_io_spec.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.soxr_oneshot.restype = ctypes.c_char_p
    lib.soxr_oneshot.argtypes = [ctypes.c_double, ctypes.c_double, ctypes.c_uint, ctypes.c_void_p,
                                 ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p,
                                 ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                 ctypes.POINTER(_IoSpec), ctypes.POINTER(_QualitySpec),
                                 ctypes.c_void_p]
    src = np.ascontiguousarray(samples, dtype=np.float32)
    olen = int(len(src) * out_rate / in_rate + 0.5)
    dst = np.zeros(olen, dtype=np.float32)
    odone = ctypes.c_size_t(0)
    io = lib.soxr_io_spec(0, 0)  # float32 in, float32 out
    quality = lib.soxr_quality_spec(4, 0)  # SOXR_HQ
    err = lib.soxr_oneshot(in_rate, out_rate, 1, src.ctypes.data, len(src), None, dst.ctypes.data,
                           olen, ctypes.byref(odone), ctypes.byref(io), ctypes.byref(quality), None)
    if err:
        raise RuntimeError(err.decode())
    return dst[:odone.value]


# --- front end ---------------------------------------------------------------------------

def slaney_filterbank(n_mels=128, sr=16000, n_fft=512):
    def hz_to_mel(f):
        return 3.0 * f / 200.0 if f < 1000.0 else 15.0 + math.log(f / 1000.0) / (math.log(6.4) / 27.0)

    def mel_to_hz(m):
        return 200.0 * m / 3.0 if m < 15.0 else 1000.0 * math.exp((m - 15.0) * math.log(6.4) / 27.0)

    lo, hi = hz_to_mel(0.0), hz_to_mel(sr / 2.0)
    points = [mel_to_hz(lo + (hi - lo) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    bins = n_fft // 2 + 1
    fb = torch.zeros(n_mels, bins, dtype=torch.float64)
    for i in range(n_mels):
        f0, f1, f2 = points[i], points[i + 1], points[i + 2]
        for k in range(bins):
            f = k * sr / n_fft
            w = max(0.0, min((f - f0) / (f1 - f0), (f2 - f) / (f2 - f1)))
            fb[i, k] = w * 2.0 / (f2 - f0)
    return fb.to(torch.float32)


def symmetric_hann(n=WIN):
    return torch.hann_window(n, periodic=False, dtype=torch.float32)


def mel_features(audio16k, window, fb):
    """[128, L] normalised log-mel features of float samples at 16 kHz."""
    x = torch.as_tensor(audio16k, dtype=torch.float64)
    n = x.shape[0]
    length = n // HOP
    y = x.clone()
    y[1:] = x[1:] - 0.97 * x[:-1]
    padded = F.pad(y, (N_FFT // 2, N_FFT // 2))
    frames = padded.unfold(0, N_FFT, HOP)[: 1 + n // HOP]
    win = torch.zeros(N_FFT, dtype=torch.float64)
    side = (N_FFT - WIN) // 2
    win[side:side + WIN] = window.to(torch.float64)
    spectrum = torch.fft.rfft(frames * win, dim=-1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    mel = fb.reshape(fb.shape[-2], fb.shape[-1]).to(torch.float64) @ power.T
    mel = torch.log(mel + LOG_GUARD)[:, :length]
    mean = mel.mean(dim=1, keepdim=True)
    if length > 1:
        std = torch.sqrt(((mel - mean) ** 2).sum(dim=1, keepdim=True) / (length - 1))
    else:
        std = torch.zeros_like(mean)
    return (mel - mean) / (std + 1e-5)


# --- encoder -----------------------------------------------------------------------------

def _w(sd, key):
    return sd[key].to(torch.float64)


def subsample(mel, sd):
    x = mel.T[None, None]  # [1, 1, L, 128]: time is the image height
    p = "encoder.pre_encode.conv."
    x = F.relu(F.conv2d(x, _w(sd, p + "0.weight"), _w(sd, p + "0.bias"), stride=2, padding=1))
    channels = x.shape[1]
    for dw, pw in ((2, 3), (5, 6)):
        x = F.conv2d(x, _w(sd, f"{p}{dw}.weight"), _w(sd, f"{p}{dw}.bias"), stride=2, padding=1,
                     groups=channels)
        x = F.relu(F.conv2d(x, _w(sd, f"{p}{pw}.weight"), _w(sd, f"{p}{pw}.bias")))
    _, c, t, f = x.shape
    x = x[0].permute(1, 0, 2).reshape(t, c * f)  # channel-major per time step
    return x @ _w(sd, "encoder.pre_encode.out.weight").T + _w(sd, "encoder.pre_encode.out.bias")


def relative_positions(t, d_model):
    r = torch.arange(t - 1, -t, -1, dtype=torch.float64)[:, None]
    m = torch.arange(0, d_model, 2, dtype=torch.float64)
    omega = torch.exp(-m * math.log(10000.0) / d_model)
    pe = torch.zeros(2 * t - 1, d_model, dtype=torch.float64)
    pe[:, 0::2] = torch.sin(r * omega)
    pe[:, 1::2] = torch.cos(r * omega)
    return pe


def _layer_norm(x, sd, prefix):
    return F.layer_norm(x, (x.shape[-1],), _w(sd, prefix + ".weight"), _w(sd, prefix + ".bias"), 1e-5)


def _feed_forward(x, sd, prefix):
    h = F.silu(x @ _w(sd, prefix + ".linear1.weight").T)
    return h @ _w(sd, prefix + ".linear2.weight").T


def _attention(x, pe, sd, prefix, heads):
    t, d = x.shape
    dk = d // heads
    q = (x @ _w(sd, prefix + ".linear_q.weight").T).reshape(t, heads, dk).transpose(0, 1)
    k = (x @ _w(sd, prefix + ".linear_k.weight").T).reshape(t, heads, dk).transpose(0, 1)
    v = (x @ _w(sd, prefix + ".linear_v.weight").T).reshape(t, heads, dk).transpose(0, 1)
    p = (pe @ _w(sd, prefix + ".linear_pos.weight").T).reshape(-1, heads, dk).transpose(0, 1)
    u = _w(sd, prefix + ".pos_bias_u")[:, None, :]
    vb = _w(sd, prefix + ".pos_bias_v")[:, None, :]
    ac = (q + u) @ k.transpose(1, 2)
    bd_full = (q + vb) @ p.transpose(1, 2)  # [h, T, 2T-1], row n holds r = T-1-n
    i = torch.arange(t)[:, None]
    j = torch.arange(t)[None, :]
    index = (t - 1 - i + j).expand(heads, t, t)
    bd = torch.gather(bd_full, 2, index)
    scores = torch.softmax((ac + bd) / math.sqrt(dk), dim=-1)
    out = (scores @ v).transpose(0, 1).reshape(t, d)
    return out @ _w(sd, prefix + ".linear_out.weight").T


def _convolution(x, sd, prefix):
    d = x.shape[1]
    h = x @ _w(sd, prefix + ".pointwise_conv1.weight")[:, :, 0].T
    h = h[:, :d] * torch.sigmoid(h[:, d:])
    kernel = _w(sd, prefix + ".depthwise_conv.weight")
    pad = (kernel.shape[-1] - 1) // 2
    h = F.conv1d(h.T[None], kernel, padding=pad, groups=d)[0].T
    bn = prefix + ".batch_norm."
    h = (h - _w(sd, bn + "running_mean")) / torch.sqrt(_w(sd, bn + "running_var") + 1e-5)
    h = h * _w(sd, bn + "weight") + _w(sd, bn + "bias")
    h = F.silu(h)
    return h @ _w(sd, prefix + ".pointwise_conv2.weight")[:, :, 0].T


def conformer_layer(x, pe, sd, index, heads):
    p = f"encoder.layers.{index}."
    x = x + 0.5 * _feed_forward(_layer_norm(x, sd, p + "norm_feed_forward1"), sd, p + "feed_forward1")
    x = x + _attention(_layer_norm(x, sd, p + "norm_self_att"), pe, sd, p + "self_attn", heads)
    x = x + _convolution(_layer_norm(x, sd, p + "norm_conv"), sd, p + "conv")
    x = x + 0.5 * _feed_forward(_layer_norm(x, sd, p + "norm_feed_forward2"), sd, p + "feed_forward2")
    return _layer_norm(x, sd, p + "norm_out")


def encode(mel, sd, layers, heads):
    """Returns (pre-encode output, [output of every layer])."""
    x = subsample(mel, sd)
    pe = relative_positions(x.shape[0], x.shape[1])
    outputs = []
    h = x
    for i in range(layers):
        h = conformer_layer(h, pe, sd, i, heads)
        outputs.append(h)
    return x, outputs


# --- decoder ---------------------------------------------------------------------------

class Prediction:
    def __init__(self, sd, layers):
        self.sd = sd
        self.layers = layers
        self.embed = _w(sd, "decoder.prediction.embed.weight")
        hidden = self.embed.shape[1]
        self.state = [(torch.zeros(hidden, dtype=torch.float64), torch.zeros(hidden, dtype=torch.float64))
                      for _ in range(layers)]

    def step(self, token, state):
        x = self.embed[token]
        new_state = []
        for layer in range(self.layers):
            p = "decoder.prediction.dec_rnn.lstm."
            h, c = state[layer]
            gates = (x @ _w(self.sd, f"{p}weight_ih_l{layer}").T + _w(self.sd, f"{p}bias_ih_l{layer}")
                     + h @ _w(self.sd, f"{p}weight_hh_l{layer}").T + _w(self.sd, f"{p}bias_hh_l{layer}"))
            i, f, g, o = gates.chunk(4)
            c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(g)
            h = torch.sigmoid(o) * torch.tanh(c)
            new_state.append((h, c))
            x = h
        return x, new_state


def tsallis_confidence(token_logits, alpha=0.33):
    logp = torch.log_softmax(token_logits.to(torch.float64), dim=-1)
    v = token_logits.shape[-1]
    s = torch.exp(alpha * logp).sum().item()
    e = math.exp((1.0 - v ** (1.0 - alpha)) / (1.0 - alpha))
    return (math.exp((1.0 - s) / (1.0 - alpha)) - e) / (1.0 - e)


def greedy_tdt(enc, sd, blank, durations, max_symbols, pred_layers, joint_out_bias=None):
    """Label-looping greedy TDT decoding. Returns (tokens, trace).

    tokens: list of dicts with token, frame, duration, score, confidence.
    trace: list of (frame, logits) for every joint evaluation, in order.
    """
    prediction = Prediction(sd, pred_layers)
    state = prediction.state
    f = enc @ _w(sd, "joint.enc.weight").T + _w(sd, "joint.enc.bias")
    w_pred, b_pred = _w(sd, "joint.pred.weight"), _w(sd, "joint.pred.bias")
    w_out = _w(sd, "joint.joint_net.2.weight")
    b_out = _w(sd, "joint.joint_net.2.bias") if joint_out_bias is None else joint_out_bias.to(torch.float64)
    out, state = prediction.step(blank, state)
    g = out @ w_pred.T + b_pred
    tokens, trace = [], []
    t, frames = 0, enc.shape[0]
    symbols_here = 0
    while t < frames:
        logits = torch.relu(f[t] + g) @ w_out.T + b_out
        trace.append((t, logits.clone()))
        tok = int(torch.argmax(logits[: blank + 1]))
        dur = durations[int(torch.argmax(logits[blank + 1:]))]
        if tok == blank:
            t += max(dur, 1)
            symbols_here = 0
            continue
        tokens.append({"token": tok, "frame": t, "duration": dur, "score": float(logits[tok]),
                       "confidence": tsallis_confidence(logits[: blank + 1])})
        symbols_here += 1
        if dur > 0:
            t += dur
            symbols_here = 0
        elif symbols_here >= max_symbols:
            t += 1
            symbols_here = 0
        out, state = prediction.step(tok, state)
        g = out @ w_pred.T + b_pred
    return tokens, trace
