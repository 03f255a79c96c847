#!/usr/bin/env python3
"""Closed-form fitting of the demo model's spectral units and output matrix.

The data are the training streams of tools/corpus/make_corpus.py (one file
per train speaker and channel) as the engine sees them, dumped by
zq-make-demo-model --dump-features or --dump-hidden.

  fit_demo_model.py units STREAMS FEATURES.bin OUT K [CMVN_SCALE]
      K units over the level-free spectral shape of bands 2-28
      (60 Hz - 3.4 kHz), then the pitch-register contrasts of
      PITCH_CONTRASTS, scaled on the training speech; writes their bias and
      40 per-band weights (per decade) each.
  fit_demo_model.py output STREAMS HIDDEN.bin OUT D
      Fisher LDA between speakers on the engine's layer-1 outputs; writes the
      output rows: a constant, the presence, D whitened discriminant
      directions, then one row per pitch-register unit.

Deterministic: fixed subsampling, no random numbers, one BLAS thread (the
caller sets OPENBLAS_NUM_THREADS=1).
"""
import os
import sys

import numpy as np

BANDS = np.arange(2, 29)     # 60 Hz - 3.4 kHz: the pitch region and what an 8 kHz channel keeps
GATE_LEVEL = np.arange(8, 21)
# Pitch register: where the fundamental sits among the lowest bands, as the
# mean level of the first run of bands less that of the second. Below 90 Hz
# against 190-590 Hz, 30-150 Hz against 90-250 Hz, 90-250 Hz against
# 190-590 Hz. They tell a low voice from a high one where the band shape
# above does not; an 8 kHz telephone channel shifts them alike for everyone.
PITCH_CONTRASTS = [((0, 0), (4, 8)), ((1, 1), (2, 3)), ((2, 3), (4, 8))]
# Share of each pitch-register unit in the embedding, against a
# discriminant direction of the same within-speaker spread.
PITCH_WEIGHT = 1.0
# Real voices are few beside the synthetic ones but are what matters; the
# Festival and MBROLA voices are made from recordings of real people.
KIND_WEIGHT = {"real": 4.0, "festival": 2.0, "mbrola": 2.0}
WEIGHTED = True


def read_dump(path):
    out = []
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if len(head) < 8:
                break
            frames, width = np.frombuffer(head, dtype="<i4")
            values = np.frombuffer(f.read(4 * frames * width), dtype="<f4").reshape(frames, width)
            out.append(values.astype(np.float64))
    return out


def stream_speakers(folder):
    """Speaker index and kind (real, espeak, festival) of every training
    stream, in file-name order."""
    speakers = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".wav"):
            with open(os.path.join(folder, name[:-4] + ".txt")) as f:
                index, kind = f.read().split()[:2]
            speakers.append((int(index), kind))
    return speakers


def stream_labels(folder):
    """Speaker index of every training stream, in file-name order, and the
    class weights: each real or Festival speaker counts KIND_WEIGHT times."""
    speakers = stream_speakers(folder)
    return [index for index, _ in speakers], {index: KIND_WEIGHT.get(kind, 1.0) for index, kind in speakers}


def speech_decades(feats, scale):
    """The speech frames of one stream's normalised features, as band levels
    in decades above the gate level (both hops of a frame averaged)."""
    dec = feats / scale
    dec = 0.5 * (dec[:, :40] + dec[:, 40:])
    return dec[gate_on(dec)]


def lda(x, y, dims, weights=None, shrink=1e-3):
    """Fisher LDA: directions (columns) maximising between-speaker over
    within-speaker scatter, scaled so that within-speaker variance is 1.
    `weights` gives each class a weight (default 1 for every frame)."""
    classes = sorted(set(y.tolist()))
    weights = weights or {}
    mean = x.mean(axis=0)
    d = x.shape[1]
    sw = np.zeros((d, d))
    sb = np.zeros((d, d))
    total = 0.0
    for c in classes:
        xc = x[y == c]
        mc = xc.mean(axis=0)
        wc = weights.get(c, 1.0)
        sw += wc * (xc - mc).T @ (xc - mc)
        sb += wc * len(xc) * np.outer(mc - mean, mc - mean)
        total += wc * len(xc)
    sw /= total
    sb /= total
    sw += shrink * np.trace(sw) / d * np.eye(d)
    # Whiten the within-class scatter, then diagonalise the between-class one.
    evals, evecs = np.linalg.eigh(sw)
    whiten = evecs / np.sqrt(evals)
    b = whiten.T @ sb @ whiten
    bvals, bvecs = np.linalg.eigh(b)
    order = np.argsort(bvals)[::-1][:dims]
    w = whiten @ bvecs[:, order]
    # Fix the sign of each direction (largest coefficient positive).
    for k in range(w.shape[1]):
        if w[np.argmax(np.abs(w[:, k])), k] < 0:
            w[:, k] = -w[:, k]
    return w, mean, bvals[order]


def gate_on(dec):
    """Speech frames: a level (bands 8-20, 300 Hz - 1.7 kHz) at least one
    decade above the quietest tenth of the stream, as the model's gate sees it."""
    level = dec[:, GATE_LEVEL].mean(axis=1)
    return level > np.percentile(level, 10) + 1.0


def cmd_units(streams, features_path, out_path, k, scale, spread=0.6):
    """K units over a fixed basis: the level-free mean of each of K runs of
    adjacent bands. No direction is learnt here (the few real training voices
    would be learnt by heart); the output matrix whitens the units. No bias:
    a flat spectrum (digital silence) gives 0; the gain gives each unit a
    spread of `spread` per frame over the training speech."""
    labels, _ = stream_labels(streams)
    frames = []
    speech = []
    for feats, label in zip(read_dump(features_path), labels):
        speech.append(speech_decades(feats, scale))
        shape = speech[-1][:, BANDS]
        frames.append(shape - shape.mean(axis=1, keepdims=True))  # level-free
    every = np.concatenate(frames)
    mean = every.mean(axis=0)
    with open(out_path, "w") as f:
        f.write(f"# {k} units: level-free means of adjacent bands {BANDS[0]}-{BANDS[-1]}; "
                f"{len(PITCH_CONTRASTS)} pitch-register contrasts\n")
        for part in np.array_split(np.arange(len(BANDS)), k):
            w = np.zeros(len(BANDS))
            w[part] = 1.0 / len(part)
            w -= w.mean()  # zero sum: blind to level
            u = (every - mean) @ w
            gain = spread / u.std()
            bands = np.zeros(40)
            bands[BANDS] = w * gain
            f.write("0 " + " ".join(f"{v:.6f}" for v in bands) + "\n")
        # Pitch-register contrasts, centred on the training speech.
        speech = np.concatenate(speech)
        for (high, low) in PITCH_CONTRASTS:
            w = np.zeros(40)
            w[high[0]:high[1] + 1] = 1.0 / (high[1] - high[0] + 1)
            w[low[0]:low[1] + 1] -= 1.0 / (low[1] - low[0] + 1)
            u = speech @ w
            gain = spread / u.std()
            f.write(f"{-u.mean() * gain:.6f} " + " ".join(f"{v * gain:.6f}" for v in w) + "\n")


def cmd_output(streams, hidden_path, out_path, dims, constant=0.25, presence=1.0, presence_offset=0.03,
               scale=0.2):
    """Every spectral unit's layer-1 output is its average scaled by how far
    the speech gate was open, as is the presence unit's; so the discriminant
    is fitted on their ratios, and applied as W h - (W m) p, which scales with
    the presence p like the units do."""
    labels, class_weights = stream_labels(streams)
    dumps = read_dump(hidden_path)
    xs, ys = [], []
    for h, label in zip(dumps, labels):
        p = h[:, 0]
        speech = p > max(0.2, 0.7 * np.percentile(p, 90))
        v = h[speech][::8]
        xs.append(v[:, 1:] / v[:, :1])
        ys.append(np.full(len(v), label))
    x = np.concatenate(xs)
    y = np.concatenate(ys)
    w, mean, gains = lda(x, y, dims, class_weights)
    if WEIGHTED:
        # Each direction counts by how much it separates voices.
        w = w * np.sqrt(np.maximum(gains, 0.0) / (1.0 + np.maximum(gains, 0.0)))
    units = x.shape[1]
    with open(out_path, "w") as f:
        f.write(f"# constant, presence, then {dims} directions, Fisher LDA over {len(set(y.tolist()))} "
                "speakers; ratios " + " ".join(f"{g:.2f}" for g in gains) + "\n")
        f.write(f"{constant:.6f} " + " ".join("0" for _ in range(units + 1)) + "\n")
        # The presence counts from `presence_offset`, between digital silence
        # (0) and a noise floor, so that both lie near the reference.
        f.write(f"{-presence * presence_offset:.6f} {presence:.6f} " + " ".join("0" for _ in range(units)) + "\n")
        for j in range(w.shape[1]):
            wj = w[:, j] * scale
            f.write(f"0 {-float(mean @ wj):.6f} " + " ".join(f"{v:.6f}" for v in wj) + "\n")
        # The pitch-register units (the last ones) also count on their own,
        # each scaled to the within-speaker spread of one direction: few
        # training voices leave the discriminant too little of them.
        within = np.sqrt(np.mean([x[y == c].var(axis=0) for c in sorted(set(y.tolist()))], axis=0))
        for k in range(units - len(PITCH_CONTRASTS), units):
            wk = np.zeros(units)
            wk[k] = scale * PITCH_WEIGHT / within[k]
            f.write(f"0 {-float(mean[k] * wk[k]):.6f} " + " ".join(f"{v:.6f}" for v in wk) + "\n")


def main(argv):
    commands = {
        "units": lambda a: cmd_units(a[0], a[1], a[2], int(a[3]), float(a[4]) if len(a) > 4 else 0.25),
        "output": lambda a: cmd_output(a[0], a[1], a[2], int(a[3])),
    }
    if not argv or argv[0] not in commands or len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    commands[argv[0]](argv[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
