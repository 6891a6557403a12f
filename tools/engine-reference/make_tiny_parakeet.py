#!/usr/bin/python3
"""Writes the tiny random-weight Parakeet fixtures for the engine's tests.

Usage: make_tiny_parakeet.py OUTPUT_DIR

Needs Debian's python3-torch, python3-numpy, python3-sentencepiece and libsoxr0. Writes:
  tiny-parakeet.nemo   a real .nemo (tar, torch zip, pickle, SentencePiece model)
  input.wav            2 s of deterministic 48 kHz 16-bit mono audio
  expected.json        shapes, decoded tokens and text for both weight sets
  *.f32                little-endian float32 tensors named in expected.json
"""

import io
import json
import os
import shutil
import sys
import tarfile
import tempfile
import wave

import numpy as np
import sentencepiece as spm
import torch

import parakeet_reference as ref

D_MODEL, HEADS, LAYERS, FF, CHANNELS = 32, 4, 2, 128, 8
VOCAB, PRED_HIDDEN, JOINT_HIDDEN = 15, 16, 16
DURATIONS = [0, 1, 2, 3, 4]
MAX_SYMBOLS = 10
UUID = "0123456789abcdef0123456789abcdef"
MARGIN = 0.05  # every argmax must win by at least this much

CONFIG = """\
sample_rate: 16000
model_defaults:
  enc_hidden: 32
  pred_hidden: 16
  joint_hidden: 16
  tdt_durations: [0, 1, 2, 3, 4]
  num_tdt_durations: 5
tokenizer:
  dir: null
  type: bpe
  model_path: nemo:{uuid}_tokenizer.model
  vocab_path: nemo:{uuid}_vocab.txt
  spe_tokenizer_vocab: nemo:{uuid}_tokenizer.vocab
preprocessor:
  _target_: nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor
  sample_rate: ${{sample_rate}}
  normalize: per_feature
  window_size: 0.025
  window_stride: 0.01
  window: hann
  features: 128
  n_fft: 512
  log: true
  frame_splicing: 1
  dither: 1.0e-05
  pad_to: 0
  pad_value: 0.0
encoder:
  _target_: nemo.collections.asr.modules.ConformerEncoder
  feat_in: 128
  feat_out: -1
  n_layers: 2
  d_model: ${{model_defaults.enc_hidden}}
  subsampling: dw_striding
  subsampling_factor: 8
  subsampling_conv_channels: 8
  causal_downsampling: false
  ff_expansion_factor: 4
  self_attention_model: rel_pos
  n_heads: 4
  att_context_size: [-1, -1]
  att_context_style: regular
  xscaling: false
  untie_biases: true
  pos_emb_max_len: 5000
  conv_kernel_size: 9
  conv_norm_type: batch_norm
  use_bias: false
  dropout: 0.1
decoder:
  _target_: nemo.collections.asr.modules.RNNTDecoder
  normalization_mode: null
  random_state_sampling: false
  blank_as_pad: true
  vocab_size: 15
  prednet:
    pred_hidden: ${{model_defaults.pred_hidden}}
    pred_rnn_layers: 2
    dropout: 0.2
joint:
  _target_: nemo.collections.asr.modules.RNNTJoint
  log_softmax: null
  num_classes: 15
  num_extra_outputs: 5
  jointnet:
    joint_hidden: ${{model_defaults.joint_hidden}}
    activation: relu
    dropout: 0.2
    encoder_hidden: 32
    pred_hidden: 16
decoding:
  strategy: greedy_batch
  model_type: tdt
  durations: ${{model_defaults.tdt_durations}}
  greedy:
    max_symbols: 10
"""

TRAINING_TEXT = """\
a bad cab. a dab, a bead. dead bead, bad cab. ebb a dab. a cab, a bead.
bed a dab. decade bead, a cab. a bad bed. add a bead, dad. a cab.
"""


def make_tokenizer(workdir):
    text = os.path.join(workdir, "text.txt")
    with open(text, "w") as f:
        f.write(TRAINING_TEXT * 20)
    prefix = os.path.join(workdir, "tokenizer")
    spm.SentencePieceTrainer.train(input=text, model_prefix=prefix, vocab_size=VOCAB,
                                   model_type="bpe", character_coverage=1.0, bos_id=-1, eos_id=-1,
                                   unk_id=0, pad_id=-1, minloglevel=2,
                                   normalization_rule_name="identity")
    return prefix + ".model", prefix + ".vocab"


def make_state_dict(seed):
    g = torch.Generator().manual_seed(seed)

    def randn(*shape, scale=1.0):
        return torch.randn(*shape, generator=g) * scale

    def linear(out, inp):
        return randn(out, inp, scale=1.0 / np.sqrt(inp))

    sd = {}
    sd["preprocessor.featurizer.window"] = ref.symmetric_hann()
    sd["preprocessor.featurizer.fb"] = ref.slaney_filterbank()[None]
    p = "encoder.pre_encode."
    sd[p + "conv.0.weight"] = randn(CHANNELS, 1, 3, 3, scale=0.3)
    sd[p + "conv.0.bias"] = randn(CHANNELS, scale=0.1)
    for dw, pw in ((2, 3), (5, 6)):
        sd[f"{p}conv.{dw}.weight"] = randn(CHANNELS, 1, 3, 3, scale=0.3)
        sd[f"{p}conv.{dw}.bias"] = randn(CHANNELS, scale=0.1)
        sd[f"{p}conv.{pw}.weight"] = randn(CHANNELS, CHANNELS, 1, 1, scale=1.0 / np.sqrt(CHANNELS))
        sd[f"{p}conv.{pw}.bias"] = randn(CHANNELS, scale=0.1)
    sd[p + "out.weight"] = linear(D_MODEL, CHANNELS * 16)
    sd[p + "out.bias"] = randn(D_MODEL, scale=0.1)
    for i in range(LAYERS):
        p = f"encoder.layers.{i}."
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2",
                     "norm_out"):
            sd[f"{p}{norm}.weight"] = 1.0 + randn(D_MODEL, scale=0.1)
            sd[f"{p}{norm}.bias"] = randn(D_MODEL, scale=0.1)
        for ff in ("feed_forward1", "feed_forward2"):
            sd[f"{p}{ff}.linear1.weight"] = linear(FF, D_MODEL)
            sd[f"{p}{ff}.linear2.weight"] = linear(D_MODEL, FF)
        for name in ("q", "k", "v", "out", "pos"):
            sd[f"{p}self_attn.linear_{name}.weight"] = linear(D_MODEL, D_MODEL)
        sd[f"{p}self_attn.pos_bias_u"] = randn(HEADS, D_MODEL // HEADS, scale=0.1)
        sd[f"{p}self_attn.pos_bias_v"] = randn(HEADS, D_MODEL // HEADS, scale=0.1)
        sd[f"{p}conv.pointwise_conv1.weight"] = linear(2 * D_MODEL, D_MODEL)[:, :, None]
        sd[f"{p}conv.depthwise_conv.weight"] = randn(D_MODEL, 1, 9, scale=1.0 / 3.0)
        sd[f"{p}conv.batch_norm.weight"] = 1.0 + randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.bias"] = randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.running_mean"] = randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.running_var"] = 0.5 + torch.rand(D_MODEL, generator=g) * 1.5
        sd[f"{p}conv.batch_norm.num_batches_tracked"] = torch.tensor(1000, dtype=torch.int64)
        sd[f"{p}conv.pointwise_conv2.weight"] = linear(D_MODEL, D_MODEL)[:, :, None]
    embed = randn(VOCAB + 1, PRED_HIDDEN)
    embed[VOCAB] = 0.0  # blank is the padding index
    sd["decoder.prediction.embed.weight"] = embed
    for layer in range(2):
        q = "decoder.prediction.dec_rnn.lstm."
        sd[f"{q}weight_ih_l{layer}"] = linear(4 * PRED_HIDDEN, PRED_HIDDEN)
        sd[f"{q}weight_hh_l{layer}"] = linear(4 * PRED_HIDDEN, PRED_HIDDEN)
        sd[f"{q}bias_ih_l{layer}"] = randn(4 * PRED_HIDDEN, scale=0.1)
        sd[f"{q}bias_hh_l{layer}"] = randn(4 * PRED_HIDDEN, scale=0.1)
    sd["joint.pred.weight"] = linear(JOINT_HIDDEN, PRED_HIDDEN)
    sd["joint.pred.bias"] = randn(JOINT_HIDDEN, scale=0.1)
    sd["joint.enc.weight"] = linear(JOINT_HIDDEN, D_MODEL) * 3.0
    sd["joint.enc.bias"] = randn(JOINT_HIDDEN, scale=0.1)
    sd["joint.joint_net.2.weight"] = linear(VOCAB + 1 + len(DURATIONS), JOINT_HIDDEN) * 3.0
    sd["joint.joint_net.2.bias"] = randn(VOCAB + 1 + len(DURATIONS), scale=0.2)
    return {k: v.contiguous().float() if v.dtype != torch.int64 else v for k, v in sd.items()}


def make_audio():
    """2 s of gliding tones, clicks and noise at 48 kHz, as 16-bit integers."""
    rate = 48000
    rng = np.random.RandomState(7)
    t = np.arange(2 * rate) / rate
    signal = 0.3 * np.sin(2 * np.pi * (220 + 400 * t) * t)
    signal += 0.2 * np.sin(2 * np.pi * 1800 * t) * (np.sin(2 * np.pi * 1.5 * t) > 0)
    signal += 0.15 * np.sin(2 * np.pi * 5200 * t) * (t > 1.2)
    signal += 0.05 * rng.randn(len(t))
    signal *= 0.6 + 0.4 * np.sin(2 * np.pi * 0.7 * t)
    return rate, np.clip(np.round(signal * 32767 * 0.8), -32768, 32767).astype(np.int16)


def write_wav(path, rate, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def write_nemo(path, sd, tokenizer_model, tokenizer_vocab):
    staging = tempfile.mkdtemp()
    try:
        with open(os.path.join(staging, "model_config.yaml"), "w") as f:
            f.write(CONFIG.format(uuid=UUID))
        torch.save(sd, os.path.join(staging, "model_weights.ckpt"))
        shutil.copy(tokenizer_model, os.path.join(staging, f"{UUID}_tokenizer.model"))
        shutil.copy(tokenizer_vocab, os.path.join(staging, f"{UUID}_tokenizer.vocab"))
        with open(tokenizer_vocab) as v, open(os.path.join(staging, f"{UUID}_vocab.txt"), "w") as o:
            for line in v:
                o.write(line.split("\t")[0] + "\n")
        def normalise(info):
            # Fixed metadata, so that the fixture only changes when its content does.
            info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
            return info

        with tarfile.open(path, "w:") as tar:
            tar.add(staging, arcname=".", filter=normalise)
    finally:
        shutil.rmtree(staging)


def margin_ok(trace):
    for _, logits in trace:
        for part in (logits[: VOCAB + 1], logits[VOCAB + 1:]):
            top = torch.topk(part, 2).values
            if float(top[0] - top[1]) < MARGIN:
                return False
    return True


def decode(enc, sd, bias=None):
    return ref.greedy_tdt(enc, sd, VOCAB, DURATIONS, MAX_SYMBOLS, 2, bias)


def takes_guard_paths(tokens, trace):
    """True when the symbol cap forced a move and a blank came with duration 0."""
    per_frame = {}
    for tok in tokens:
        per_frame[tok["frame"]] = per_frame.get(tok["frame"], 0) + 1
    capped = any(count >= MAX_SYMBOLS for count in per_frame.values())
    blank_zero = any(int(torch.argmax(l[: VOCAB + 1])) == VOCAB
                     and int(torch.argmax(l[VOCAB + 1:])) == 0 for _, l in trace)
    return capped and blank_zero


def varied(tokens, sp):
    """Enough distinct tokens, word starts and punctuation to exercise detokenisation."""
    pieces = [sp.id_to_piece(t["token"]) for t in tokens]
    starts = sum(p.startswith("\u2581") for p in pieces)
    punctuation = sum(p in (".", ",") for p in pieces)
    return len(set(pieces)) >= 4 and starts >= 2 and punctuation >= 1 and len(pieces) - starts >= 2


def eager_bias(sd, enc):
    """An output bias pushing durations to 0 and tokens away from blank, chosen so both
    guard paths of the decoding loop are taken with clear margins."""
    base = sd["joint.joint_net.2.bias"].clone().double()
    for blank_shift in np.arange(-4.0, 4.01, 0.25):
        bias = base.clone()
        bias[VOCAB + 1] += 6.0  # duration 0
        bias[VOCAB] += float(blank_shift)
        tokens, trace = decode(enc, sd, bias)
        if takes_guard_paths(tokens, trace) and margin_ok(trace):
            return bias.float(), tokens, trace
    return None


def blob(outdir, name, tensor):
    array = np.ascontiguousarray(tensor.detach().numpy().astype("<f4"))
    array.tofile(os.path.join(outdir, name))
    return {"file": name, "shape": list(array.shape)}


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    workdir = tempfile.mkdtemp()
    tok_model, tok_vocab = make_tokenizer(workdir)
    sp = spm.SentencePieceProcessor(model_file=tok_model)
    assert sp.get_piece_size() == VOCAB

    rate, pcm = make_audio()
    write_wav(os.path.join(outdir, "input.wav"), rate, pcm)
    audio16k = ref.resample_hq(pcm.astype(np.float32) / 32768.0, rate, 16000)

    for seed in range(1, 2000):
        sd = make_state_dict(seed)
        mel = ref.mel_features(audio16k, sd["preprocessor.featurizer.window"],
                               sd["preprocessor.featurizer.fb"])
        pre, layers = ref.encode(mel, sd, LAYERS, HEADS)
        enc = layers[-1]
        tokens, trace = decode(enc, sd)
        if not varied(tokens, sp) or not margin_ok(trace):
            continue
        eager = eager_bias(sd, enc)
        if eager is None:
            continue
        break
    else:
        raise SystemExit("no seed gave clear decisions")
    print(f"seed {seed}: {len(tokens)} tokens, eager {len(eager[1])} tokens")

    write_nemo(os.path.join(outdir, "tiny-parakeet.nemo"), sd, tok_model, tok_vocab)

    def decoded(toks, trace_steps, name):
        ids = [t["token"] for t in toks]
        return {
            "tokens": toks,
            "text": sp.decode([i for i in ids if not (sp.is_control(i) or sp.is_unknown(i))]),
            "pieces": [sp.id_to_piece(i) for i in ids],
            "logits": blob(outdir, name, torch.stack([l for _, l in trace_steps])),
            "logit_frames": [f for f, _ in trace_steps],
        }

    manifest = {
        "seed": seed,
        "audio": {"file": "input.wav", "rate": rate, "samples": len(pcm),
                  "resampled": int(len(audio16k))},
        "mel": blob(outdir, "mel.f32", mel),
        "pre_encode": blob(outdir, "pre_encode.f32", pre),
        "layer_first": blob(outdir, "layer_first.f32", layers[0]),
        "layer_last": blob(outdir, "layer_last.f32", layers[-1]),
        "default": decoded(tokens, trace, "logits_default.f32"),
        "eager": dict(decoded(eager[1], eager[2], "logits_eager.f32"),
                      joint_out_bias=[float(x) for x in eager[0]]),
        "tolerance": {"mel": 2e-3, "encoder": 2e-3, "logits": 5e-3, "confidence": 5e-4},
    }
    with open(os.path.join(outdir, "expected.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
    shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
