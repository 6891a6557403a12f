#!/usr/bin/python3
"""Writes the tiny random-weight streaming Sortformer fixtures for the engine's tests.

Usage: make_tiny_sortformer.py OUTPUT_DIR

Needs Debian's python3-torch, python3-numpy, espeak-ng and libsoxr0. Writes into
OUTPUT_DIR/sortformer:
  tiny-sortformer.nemo   a real .nemo (tar, torch zip, pickle)
  input.wav              16 kHz 16-bit mono: two synthetic voices with gaps and overlap
  expected.json          settings, shapes and discrete results of every run
  *.f32                  little-endian float32 tensors named in expected.json
"""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import wave

import numpy as np
import torch

import parakeet_reference as pr
import sortformer_reference as ref

D_MODEL, HEADS, LAYERS, FF, CHANNELS = 32, 4, 2, 128, 8
T_HIDDEN, T_INNER, T_HEADS, T_LAYERS = 16, 32, 4, 2
MODEL = {"layers": LAYERS, "heads": HEADS, "t_layers": T_LAYERS, "t_heads": T_HEADS, "d_model": D_MODEL}
BASE = {"spkcache_len": 40, "sil_frames": 3, "fifo_len": 8, "chunk_len": 4, "rc": 2, "lc": 1,
        "update_period": 6}
RUNS = {
    "main": BASE,
    "nofifo": dict(BASE, fifo_len=0),
    "shortperiod": dict(BASE, update_period=2),
}
P_MARGIN = 2e-4  # probabilities and their sums stay this far from 0.5 and 0.2
SCORE_MARGIN = 1e-3  # and scores this far from 0 and from the next score at a top-k cut

CONFIG = """\
sample_rate: 16000
max_num_of_spks: 4
model_defaults:
  fc_d_model: 32
  tf_d_model: 16
preprocessor:
  _target_: nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor
  normalize: NA
  window_size: 0.025
  sample_rate: ${sample_rate}
  window_stride: 0.01
  window: hann
  features: 128
  n_fft: 512
  frame_splicing: 1
  dither: 1.0e-05
sortformer_modules:
  _target_: nemo.collections.asr.modules.sortformer_modules.SortformerModules
  num_spks: ${max_num_of_spks}
  dropout_rate: 0.5
  fc_d_model: ${model_defaults.fc_d_model}
  tf_d_model: ${model_defaults.tf_d_model}
  spkcache_len: 188
  fifo_len: 0
  chunk_len: 188
  spkcache_update_period: 188
  chunk_left_context: 1
  chunk_right_context: 1
  spkcache_sil_frames_per_spk: 3
  causal_attn_rate: 0.5
  causal_attn_rc: 7
  scores_add_rnd: 2.0
  pred_score_threshold: 0.25
  max_index: 99999
  scores_boost_latest: 0.05
  sil_threshold: 0.2
  strong_boost_rate: 0.75
  weak_boost_rate: 1.5
  min_pos_scores_rate: 0.5
encoder:
  _target_: nemo.collections.asr.modules.ConformerEncoder
  feat_in: ${preprocessor.features}
  feat_out: -1
  n_layers: 2
  d_model: ${model_defaults.fc_d_model}
  subsampling: dw_striding
  subsampling_factor: 8
  subsampling_conv_channels: 8
  causal_downsampling: false
  ff_expansion_factor: 4
  self_attention_model: rel_pos
  n_heads: 4
  att_context_size: [-1, -1]
  att_context_style: regular
  xscaling: true
  untie_biases: true
  pos_emb_max_len: 5000
  conv_kernel_size: 9
  conv_norm_type: batch_norm
  dropout: 0.1
transformer_encoder:
  _target_: nemo.collections.asr.modules.transformer.transformer_encoders.TransformerEncoder
  num_layers: 2
  hidden_size: ${model_defaults.tf_d_model}
  inner_size: 32
  num_attention_heads: 4
  attn_score_dropout: 0.5
  attn_layer_dropout: 0.5
  ffn_dropout: 0.5
  hidden_act: relu
  pre_ln: false
  pre_ln_final_layer_norm: true
"""


def make_state_dict(seed):
    g = torch.Generator().manual_seed(seed)

    def randn(*shape, scale=1.0):
        return torch.randn(*shape, generator=g) * scale

    def linear(sd, key, out, inp, scale=1.0):
        sd[key + ".weight"] = randn(out, inp, scale=scale / np.sqrt(inp))
        sd[key + ".bias"] = randn(out, scale=0.1)

    def norm(sd, key, dim):
        sd[key + ".weight"] = 1.0 + randn(dim, scale=0.1)
        sd[key + ".bias"] = randn(dim, scale=0.1)

    sd = {}
    sd["preprocessor.featurizer.window"] = pr.symmetric_hann()
    sd["preprocessor.featurizer.fb"] = pr.slaney_filterbank()[None]
    p = "encoder.pre_encode."
    sd[p + "conv.0.weight"] = randn(CHANNELS, 1, 3, 3, scale=0.3)
    sd[p + "conv.0.bias"] = randn(CHANNELS, scale=0.1)
    for dw, pw in ((2, 3), (5, 6)):
        sd[f"{p}conv.{dw}.weight"] = randn(CHANNELS, 1, 3, 3, scale=0.3)
        sd[f"{p}conv.{dw}.bias"] = randn(CHANNELS, scale=0.1)
        sd[f"{p}conv.{pw}.weight"] = randn(CHANNELS, CHANNELS, 1, 1, scale=1.0 / np.sqrt(CHANNELS))
        sd[f"{p}conv.{pw}.bias"] = randn(CHANNELS, scale=0.1)
    linear(sd, p + "out", D_MODEL, CHANNELS * 16, scale=0.2)
    for i in range(LAYERS):
        p = f"encoder.layers.{i}."
        for n in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            norm(sd, p + n, D_MODEL)
        for ff in ("feed_forward1", "feed_forward2"):
            linear(sd, f"{p}{ff}.linear1", FF, D_MODEL)
            linear(sd, f"{p}{ff}.linear2", D_MODEL, FF)
        for name in ("q", "k", "v", "out"):
            linear(sd, f"{p}self_attn.linear_{name}", D_MODEL, D_MODEL)
        sd[f"{p}self_attn.linear_pos.weight"] = randn(D_MODEL, D_MODEL, scale=1.0 / np.sqrt(D_MODEL))
        sd[f"{p}self_attn.pos_bias_u"] = randn(HEADS, D_MODEL // HEADS, scale=0.1)
        sd[f"{p}self_attn.pos_bias_v"] = randn(HEADS, D_MODEL // HEADS, scale=0.1)
        sd[f"{p}conv.pointwise_conv1.weight"] = randn(2 * D_MODEL, D_MODEL, 1, scale=1.0 / np.sqrt(D_MODEL))
        sd[f"{p}conv.pointwise_conv1.bias"] = randn(2 * D_MODEL, scale=0.1)
        sd[f"{p}conv.depthwise_conv.weight"] = randn(D_MODEL, 1, 9, scale=1.0 / 3.0)
        sd[f"{p}conv.depthwise_conv.bias"] = randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.weight"] = 1.0 + randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.bias"] = randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.running_mean"] = randn(D_MODEL, scale=0.1)
        sd[f"{p}conv.batch_norm.running_var"] = 0.5 + torch.rand(D_MODEL, generator=g) * 1.5
        sd[f"{p}conv.batch_norm.num_batches_tracked"] = torch.tensor(1000, dtype=torch.int64)
        sd[f"{p}conv.pointwise_conv2.weight"] = randn(D_MODEL, D_MODEL, 1, scale=1.0 / np.sqrt(D_MODEL))
        sd[f"{p}conv.pointwise_conv2.bias"] = randn(D_MODEL, scale=0.1)
    linear(sd, "sortformer_modules.encoder_proj", T_HIDDEN, D_MODEL)
    for j in range(T_LAYERS):
        p = f"transformer_encoder.layers.{j}."
        for name in ("query_net", "key_net", "value_net", "out_projection"):
            linear(sd, p + "first_sub_layer." + name, T_HIDDEN, T_HIDDEN)
        norm(sd, p + "layer_norm_1", T_HIDDEN)
        norm(sd, p + "layer_norm_2", T_HIDDEN)
        linear(sd, p + "second_sub_layer.dense_in", T_INNER, T_HIDDEN)
        linear(sd, p + "second_sub_layer.dense_out", T_HIDDEN, T_INNER)
    linear(sd, "sortformer_modules.first_hidden_to_hidden", T_HIDDEN, T_HIDDEN, scale=2.0)
    linear(sd, "sortformer_modules.single_hidden_to_spks", 4, T_HIDDEN, scale=4.0)
    linear(sd, "sortformer_modules.hidden_to_spks", 4, 2 * T_HIDDEN)
    return {k: v.contiguous().float() if v.dtype != torch.int64 else v for k, v in sd.items()}


def speak(text, voice, workdir, name):
    path = os.path.join(workdir, name + ".wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, text], check=True)
    with wave.open(path) as w:
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
    return pr.resample_hq(data, rate, 16000)


def make_audio(workdir):
    """About 13 s at 16 kHz: voice A, a gap, voice B, overlap, A again, B again, noise
    floor. Returns the samples and per-sample activity of A and B."""
    a1 = speak("Good morning everyone, let us start with the budget.", "en-us+m3", workdir, "a1")
    b1 = speak("Thanks. The numbers look fine, but travel is high.", "en-gb+f4", workdir, "b1")
    a2 = speak("Agreed, we can cut travel in half.", "en-us+m3", workdir, "a2")
    b2 = speak("Then we are done.", "en-gb+f4", workdir, "b2")
    total = int(0.4 * 16000) + len(a1) + int(1.2 * 16000) + len(b1) + len(a2) + int(0.6 * 16000) \
        + int(1.2 * 16000) + len(b2) + int(0.5 * 16000)
    signal = np.zeros(total, dtype=np.float32)
    labels = np.zeros((2, total), dtype=bool)

    def place(voice, speaker, at):
        signal[at:at + len(voice)] += voice
        labels[speaker, at:at + len(voice)] = np.abs(voice) > 0.01
        return at + len(voice)

    at = place(a1, 0, int(0.4 * 16000))
    at = place(b1, 1, at + int(1.2 * 16000))
    at = place(a2, 0, at - len(b1) // 3)  # overlaps the end of B
    at = place(b2, 1, at + int(1.2 * 16000))
    rng = np.random.RandomState(3)
    signal += 0.002 * rng.randn(len(signal)).astype(np.float32)
    # Odd length: the last chunk is short and its features end mid-frame.
    keep = len(signal) - len(signal) % 1280 + 1000
    pcm = np.clip(np.round(signal[:keep] * 0.8 * 32767), -32768, 32767).astype(np.int16)
    return pcm, labels[:, :keep]


def frame_targets(labels, frames):
    """Logit targets per 80 ms frame: A on slot 0, B on slot 1, overlap on slot 2."""
    targets = np.full((frames, 4), -4.0)
    for i in range(frames):
        a = labels[0, i * 1280:(i + 1) * 1280].mean() > 0.3
        b = labels[1, i * 1280:(i + 1) * 1280].mean() > 0.3
        targets[i, 0] = 3.0 if a else -4.0
        targets[i, 1] = 3.0 if b else -4.0
        targets[i, 2] = 2.0 if a and b else -3.0
        targets[i, 3] = 1.5 if i % 37 < 3 else -4.0
    return torch.tensor(targets)


def fit_head(sd, mel, labels):
    """Fits the speaker layer so that the random network's outputs follow the voices."""
    pre = ref.pre_encode(mel, sd)
    encoded = ref.conformer(pre, sd, LAYERS, HEADS)[-1]
    y = ref.transformer(ref._linear(encoded, sd, "sortformer_modules.encoder_proj"), sd, T_LAYERS, T_HEADS)
    hidden = torch.relu(ref._linear(torch.relu(y), sd, "sortformer_modules.first_hidden_to_hidden"))
    design = torch.cat([hidden, torch.ones(hidden.shape[0], 1, dtype=hidden.dtype)], dim=1)
    targets = frame_targets(labels, hidden.shape[0]).to(hidden.dtype)
    solution = torch.linalg.lstsq(design, targets, driver="gelsd").solution
    sd["sortformer_modules.single_hidden_to_spks.weight"] = solution[:-1].T.contiguous().float()
    sd["sortformer_modules.single_hidden_to_spks.bias"] = solution[-1].contiguous().float()


def write_nemo(path, sd):
    staging = tempfile.mkdtemp()
    try:
        with open(os.path.join(staging, "model_config.yaml"), "w") as f:
            f.write(CONFIG)
        torch.save(sd, os.path.join(staging, "model_weights.ckpt"))

        def normalise(info):
            info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
            return info

        with tarfile.open(path, "w:") as tar:
            tar.add(staging, arcname=".", filter=normalise)
    finally:
        shutil.rmtree(staging)


def run_stream(sd, mel, cfg):
    streamer = ref.Streamer(sd, cfg, MODEL)
    out = streamer.run(mel)
    return out, streamer.steps


def discrete(steps):
    return [(s["selected"], s["silence_updated"], s["c"]) for s in steps]


def clear_margins(steps, cfg):
    """True when no threshold or top-k boundary the run decided on is close."""
    per_spk = cfg["spkcache_len"] // 4 - cfg["sil_frames"]
    seen = set()
    for s in steps:
        for value in s.get("silence_sums", []):
            if abs(value - 0.2) < P_MARGIN:
                return False
        if s["selected"] is None:
            continue
        preds = s["compress_input"]
        for p in preds.reshape(-1).tolist():
            if p not in seen and abs(p - 0.5) < P_MARGIN:
                return False
            seen.add(p)
        scores = ref.compression_scores(preds, cfg)
        finite = scores[torch.isfinite(scores)]
        if finite.numel() and finite.abs().min() < SCORE_MARGIN:
            return False
        for column in scores.T:
            values = sorted((v for v in column.tolist() if v != float("-inf")), reverse=True)
            for k in (int(per_spk * 0.75), int(per_spk * 1.5)):
                if len(values) > k and 0 < values[k - 1] - values[k] < SCORE_MARGIN:
                    return False
        flat = sorted((v for v in scores.T.reshape(-1).tolist() if v != float("-inf")), reverse=True)
        k = cfg["spkcache_len"] - 4 * cfg["sil_frames"]
        if len(flat) > k and 0 < flat[k - 1] - flat[k] < SCORE_MARGIN:
            return False
    return True


def plausible(sd, mel):
    """Whole-file probabilities with some silence and some speech for every speaker."""
    pre = ref.pre_encode(mel, sd)
    p = ref.speaker_probabilities(pre, sd, LAYERS, HEADS, T_LAYERS, T_HEADS)[0]
    silent = float((p.sum(dim=1) < 0.2).double().mean())
    active = (p > 0.5).double().mean(dim=0)
    return 0.1 < silent < 0.6 and bool((active > 0.03).sum() >= 2)


def blob(outdir, name, tensor):
    array = np.ascontiguousarray(tensor.detach().to(torch.float64).numpy().astype("<f4"))
    array.tofile(os.path.join(outdir, name))
    return {"file": name, "shape": list(array.shape)}


def main():
    torch.set_num_threads(1)
    outdir = os.path.join(sys.argv[1], "sortformer")
    os.makedirs(outdir, exist_ok=True)
    workdir = tempfile.mkdtemp()
    pcm, labels = make_audio(workdir)
    with wave.open(os.path.join(outdir, "input.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(pcm.tobytes())
    audio = pcm.astype(np.float64) / 32768.0

    for seed in range(1, 200):
        sd = make_state_dict(seed)
        ref.DTYPE = torch.float64
        mel = ref.log_mel(audio, sd["preprocessor.featurizer.window"], sd["preprocessor.featurizer.fb"])
        fit_head(sd, mel, labels)
        if not plausible(sd, mel):
            continue
        results = {}
        ok = True
        for name, cfg in RUNS.items():
            out, steps = run_stream(sd, mel, cfg)
            if not clear_margins(steps, cfg):
                ok = False
                break
            results[name] = (out, steps)
            if name == "main":
                compressions = sum(s["selected"] is not None for s in steps)
                silence = sum(s["silence_updated"] for s in steps)
                neg_inf = any(s["scores"] is not None and torch.isinf(s["scores"]).any() for s in steps)
                if compressions < 1 or silence < 1 or not neg_inf:
                    ok = False
                    break
        print(f"seed {seed}: {'ok' if ok else 'rejected'}", flush=True)
        if not ok:
            continue
        main_steps = results["main"][1]
        # The same decisions in float32: rounding must not move any of them.
        ref.DTYPE = torch.float32
        mel32 = ref.log_mel(audio, sd["preprocessor.featurizer.window"], sd["preprocessor.featurizer.fb"])
        if any(discrete(run_stream(sd, mel32, cfg)[1]) != discrete(results[name][1])
               for name, cfg in RUNS.items()):
            continue
        ref.DTYPE = torch.float64
        break
    else:
        raise SystemExit("no seed gave clear decisions")
    print(f"seed {seed}: {len(main_steps)} steps, {compressions} compressions, {silence} silence updates")

    write_nemo(os.path.join(outdir, "tiny-sortformer.nemo"), sd)
    pre = ref.pre_encode(mel, sd)
    encoded = ref.conformer(pre, sd, LAYERS, HEADS)
    manifest = {
        "seed": seed,
        "audio": {"file": "input.wav", "rate": 16000, "samples": len(pcm)},
        "mel_head": blob(outdir, "mel_head.f32", mel[:200]),  # the first 2 s
        "whole": {
            "pre_encode": blob(outdir, "whole_pre_encode.f32", pre),
            "layer_last": blob(outdir, "whole_layer_last.f32", encoded[-1]),
            "preds": blob(outdir, "whole_preds.f32",
                          ref.speaker_probabilities(pre, sd, LAYERS, HEADS, T_LAYERS, T_HEADS)[0]),
        },
        "runs": {},
        "tolerance": {"mel": 2e-3, "encoder": 2e-3, "preds": 5e-4, "embeddings": 2e-3},
    }
    for name, cfg in RUNS.items():
        out, steps = results[name]
        run = {"settings": cfg, "output": blob(outdir, f"{name}_output.f32", out), "steps": []}
        kinds = {"preds": [], "cache": [], "fifo": [], "fifo_preds": [], "cache_preds": []}
        for s in steps:
            run["steps"].append({"emitted": s["c"], "lc": s["lc"], "rc": s["rc"],
                                 "selected": s["selected"], "silence_updated": s["silence_updated"],
                                 "rows": s["preds"].shape[0], "cache_rows": s["cache"].shape[0],
                                 "fifo_rows": s["fifo"].shape[0],
                                 "cache_preds_rows": 0 if s["cache_preds"] is None else s["cache_preds"].shape[0]})
            if name == "main":
                for kind in kinds:
                    if s[kind] is not None:
                        kinds[kind].append(s[kind])
        if name == "main":
            # every step's tensors, concatenated by rows in step order
            run["per_step"] = {kind: blob(outdir, f"main_steps_{kind}.f32", torch.cat(rows))
                               for kind, rows in kinds.items()}
        final = steps[-1]
        run["final_cache"] = blob(outdir, f"{name}_final_cache.f32", final["cache"])
        run["final_fifo"] = blob(outdir, f"{name}_final_fifo.f32", final["fifo"])
        run["final_silence_mean"] = blob(outdir, f"{name}_final_silence_mean.f32", final["mean_sil"])
        manifest["runs"][name] = run
    with open(os.path.join(outdir, "expected.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
    shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
