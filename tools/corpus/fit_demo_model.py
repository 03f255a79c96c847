#!/usr/bin/env python3
"""Closed-form fitting of the demo model's band units and output matrix.

The data are the training streams of tools/corpus/make_corpus.py (several
files per speaker, each with the turns in an RTTM file beside it) as the
engine sees them, dumped by zq-make-demo-model --dump-features or
--dump-hidden.

  fit_demo_model.py units FEATURES.bin STREAMS OUT [GAIN [PAIRS]]
      One unit per mel band of BANDS (about 156 Hz - 3.75 kHz): the band's
      level less the mean level of those bands, times GAIN per decade (whole
      steps of the model's weights, so that each unit's weights sum to
      exactly zero and the unit is blind to the recording level), centred on
      the training speech. PAIRS 1: each unit twice, the second with the
      opposite sign, so that the output can take their difference and the
      rounding of the fixed-point layers cancels.
  fit_demo_model.py output HIDDEN.bin STREAMS OUT [KEY=VALUE...]
      Fisher LDA between speakers over the turn means (or frames) of the
      engine's layer-1 outputs; writes the output rows: the silence dimension, a
      constant and the presence (each only when asked for), then the
      discriminant directions. Keys: dims (20), shrink (0.15), silence (4),
      constant (0), presence (0) (their share, in within-speaker spreads of
      one direction),
      pairs (0/1: the units come in pairs of opposite sign), leave (a comma
      list of sources left out of the fit), weights (source=w,...: class
      weights; 0 leaves a source out), step (0: one mean per turn; N: every
      N-th frame of each turn, so that the spread within a speaker is that
      of the frames the clustering compares), centre (0: the layer-1
      outputs are the turn averages alone; c: they are followed by the same
      averages over the whole recording (zq-make-demo-model --centre-rate),
      and each direction takes off c times the recording's average voice,
      counted from the training recordings' mean), talks and talk_hidden
      (a list of conversations, one WAV path per line with an RTTM file
      beside each, and the dump of their layer-1 outputs in that order: the
      directions are then fitted over the turns of those conversations whose
      speakers are all of sources not left out, each turn measured as the
      model measures it, against the training voices' mean and `centre`
      times the recording's average voice).

Deterministic: no random numbers, one BLAS thread (the caller sets
OPENBLAS_NUM_THREADS=1).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "der"))
import score_der  # noqa: E402

BANDS = np.arange(2, 29)   # about 156 Hz - 3.75 kHz
FRAME_SECONDS = 0.032
GATE_LEVEL = np.arange(8, 21)
SCALE = 0.25               # normalised feature per decade (the model's CMVN scale)


def dump_records(path):
    """The records of a dump one at a time (frames x width, float32)."""
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if len(head) < 8:
                break
            frames, width = np.frombuffer(head, dtype="<i4")
            yield np.frombuffer(f.read(4 * frames * width), dtype="<f4").reshape(frames, width)


def read_dump(path):
    return [values.astype(np.float64) for values in dump_records(path)]


def streams(folder):
    """(speaker index, source, name, turns) of every training stream, in
    file-name order (the order of the dumps); turns as (start, end) in s."""
    out = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".wav"):
            continue
        stem = os.path.join(folder, name[:-4])
        with open(stem + ".txt") as f:
            index, source, speaker = f.read().split()[:3]
        turns = []
        with open(stem + ".rttm") as f:
            for line in f:
                p = line.split()
                turns.append((float(p[3]), float(p[3]) + float(p[4])))
        out.append((int(index), source, speaker, turns))
    return out


def lda(x, y, dims, weights=None, shrink=0.15):
    """Fisher LDA: directions (columns) maximising between-speaker over
    within-speaker scatter, the within scatter shrunk by `shrink` towards its
    mean variance; scaled so that the within-speaker variance is 1 along each.
    `weights` gives each class a weight (default 1)."""
    classes = sorted(set(y.tolist()))
    weights = weights or {}
    total_w = sum(weights.get(c, 1.0) for c in classes)
    mean = sum(weights.get(c, 1.0) * x[y == c].mean(axis=0) for c in classes) / total_w
    d = x.shape[1]
    sw = np.zeros((d, d))
    sb = np.zeros((d, d))
    for c in classes:
        xc = x[y == c]
        mc = xc.mean(axis=0)
        wc = weights.get(c, 1.0) / total_w
        sw += wc * (xc - mc).T @ (xc - mc) / len(xc)
        sb += wc * np.outer(mc - mean, mc - mean)
    sw = (1.0 - shrink) * sw + shrink * np.trace(sw) / d * np.eye(d)
    evals, evecs = np.linalg.eigh(sw)
    whiten = evecs / np.sqrt(evals)
    bvals, bvecs = np.linalg.eigh(whiten.T @ sb @ whiten)
    order = np.argsort(bvals)[::-1][:dims]
    w = whiten @ bvecs[:, order]
    for k in range(w.shape[1]):  # a fixed sign: the largest coefficient positive
        if w[np.argmax(np.abs(w[:, k])), k] < 0:
            w[:, k] = -w[:, k]
    return w, mean, bvals[order]


def band_decades(feats):
    """Band levels in decades above the gate level, both hops of a frame averaged."""
    dec = feats / SCALE
    return 0.5 * (dec[:, :40] + dec[:, 40:])


def gate_level(dec):
    """The mean level of bands 8-20 that the speech gate follows, in decades."""
    return dec[:, GATE_LEVEL].mean(axis=1)


def speech_frames(feats):
    """Band levels in decades above the gate level (both hops of a frame
    averaged) of the frames that are speech: a level of bands 8-20 at least
    one decade above the quietest tenth of the stream."""
    dec = band_decades(feats)
    level = gate_level(dec)
    return dec[level > np.percentile(level, 10) + 1.0]


def cmd_units(features_path, folder, out_path, gain=4, pairs=0):
    """Weights in whole steps: the model stores a per-decade band weight w as
    round(256 w) on each hop, so w = k / 256 is exact."""
    n = len(BANDS)
    every = np.concatenate([speech_frames(f)[:, BANDS] for f in read_dump(features_path)])
    with open(out_path, "w") as f:
        f.write(f"# {n} units: band level less the mean of bands {BANDS[0]}-{BANDS[-1]}, "
                f"{gain} steps per band{', in pairs of opposite sign' if pairs else ''}\n")
        for k in range(n):
            steps = np.full(n, -gain)
            steps[k] = gain * (n - 1)
            w = steps / 256.0
            bias = -float((every @ w).mean())
            for sign in ((1, -1) if pairs else (1,)):
                bands = np.zeros(40)
                bands[BANDS] = sign * w
                f.write(f"{sign * bias:.6f} " + " ".join(f"{v:.6f}" for v in bands) + "\n")


def turn_speech(h, start, end, edge):
    """The rows of h over the speech of a turn (presence, column 0, above
    0.2), its first and last `edge` s left out; None when fewer than 8."""
    a = int(np.ceil((start + edge) / FRAME_SECONDS))
    b = int((end - edge) / FRAME_SECONDS)
    if b - a < 8 or b > len(h):
        return None
    span = h[a:b][h[a:b, 0] > 0.2]
    return span if len(span) >= 8 else None


def turn_means(h, turns, edge=0.25, step=0):
    """Mean of the presence-normalised units over each turn (its first and
    last `edge` s left out), as a one-row array, and the median presence
    over the same frames. With `step`, the rows are every step-th frame of
    the turn instead of its mean."""
    out = []
    for start, end in turns:
        span = turn_speech(h, start, end, edge)
        if span is None:
            continue
        x = span[:, 1:] / span[:, :1]
        median = float(np.median(span[:, 0]))
        out.append((x[::step] if step else x.mean(axis=0)[None], median))
    return out


def conversation_turns(list_path, hidden_path, left_out, mean, recorded_mean, centre, edge=0.25):
    """Every turn of the conversations listed in LIST_PATH (one WAV path per
    line, in the order of the dump HIDDEN_PATH, an RTTM file beside each)
    none of whose speakers comes from a source left out, as each direction
    measures it: the mean over the turn's speech of (h - m p) / p, less
    `centre` times (r - m_r p_r) / p for the recording averages r with their
    presence p_r. Returns the rows and the speakers' names."""
    with open(list_path) as f:
        wavs = [line.strip() for line in f if line.strip()]
    rows, names = [], []
    for h, wav in zip(dump_records(hidden_path), wavs):
        turns = score_der.read_rttm(wav[:-4] + ".rttm")
        if any(who.split(":")[0] in left_out for _, _, who in turns):
            continue
        h = h.astype(np.float64)
        half = h.shape[1] // 2 if centre else h.shape[1]
        for start, end, who in turns:
            span = turn_speech(h, start, end, edge)
            if span is None:
                continue
            p = span[:, :1]
            z = (span[:, 1:half] - mean * p) / p
            if centre:
                z -= centre * (span[:, half + 1:] - recorded_mean * span[:, half:half + 1]) / p
            rows.append(z.mean(axis=0))
            names.append(who)
    return np.array(rows), names


def cmd_output(hidden_path, folder, out_path, dims=20, shrink=0.15, silence=4.0, constant=0.0, presence=0.0,
               pairs=0, weighted=0, leave="", weights="", step=0, centre=0.0, talks="", talk_hidden=""):
    """The silence dimension is `silence` in digital silence and falls to 0
    at the typical presence of speech; `constant` (in silence and speech)
    and `presence` (in speech) add common dimensions. All three are given in
    units of the within-speaker spread of one direction in speech; the
    largest weight of the directions is the largest the model holds."""
    left_out = set(s for s in leave.split(",") if s)
    source_weight = {k: float(v) for k, v in (kv.split("=") for kv in weights.split(",") if kv)}
    xs, ys, ps, class_weight = [], [], [], {}
    recorded = []
    for h, (index, source, _, turns) in zip(read_dump(hidden_path), streams(folder)):
        if source in left_out or source_weight.get(source, 1.0) == 0.0:
            continue
        if centre:
            # The second half: the recording averages (presence first).
            half = h.shape[1] // 2
            warm = h[:, half] > 0.1
            if warm.any():
                recorded.append((h[warm, half + 1:] / h[warm, half, None]).mean(axis=0))
            h = h[:, :half]
        for rows, p in turn_means(h, turns, step=step):
            xs += list(rows)
            ys += [index] * len(rows)
            ps.append(p)
        class_weight[index] = source_weight.get(source, 1.0)
    x = np.array(xs)
    y = np.array(ys)
    units = x.shape[1]
    # Speakers none of whose turns passed (too little speech) take no part.
    classes = sorted(set(y.tolist()))
    mean = sum(class_weight[c] * x[y == c].mean(axis=0) for c in classes) / sum(class_weight[c] for c in classes)
    recorded_mean = np.mean(recorded, axis=0) if centre else None
    if talks:
        # The directions from the turns of whole conversations, each turn
        # measured as the model measures it: against the training voices'
        # mean and, with `centre`, partly against the recording's own voice.
        z, names = conversation_turns(talks, talk_hidden, left_out, mean, recorded_mean, centre)
        speakers = sorted(set(names))
        w, _, gains = lda(z, np.array([speakers.index(n) for n in names]), dims, None, shrink)
        described = f"{len(speakers)} speakers ({len(names)} conversation turns)"
    else:
        combine = np.eye(units)
        if pairs:
            combine = np.zeros((units, units // 2))
            for k in range(units // 2):
                combine[2 * k, k], combine[2 * k + 1, k] = 0.5, -0.5
        w, _, gains = lda(x @ combine, y, dims, class_weight, shrink)
        w = combine @ w
        described = f"{len(classes)} speakers ({len(ys)} turns)"
    if weighted:
        # Each direction counts by how much it separates voices.
        w = w * np.sqrt(np.maximum(gains, 0.0) / (1.0 + np.maximum(gains, 0.0)))
    # The largest weight of the directions, or of their presence terms
    # -(W m), is the largest the model holds; the presence weights of the
    # silence and presence dimensions must fit too.
    s = 127.0 / 128.0 / max(np.max(np.abs(w)), np.max(np.abs(mean @ w)))
    s = min(s, 1.0 / max(silence, 1e-9), 127.0 / 128.0 / max(presence, 1e-9))
    p_speech = float(np.median(ps))
    # With `centre`, each direction also takes off `centre` times the
    # recording's average voice, measured from the training recordings' mean.
    tail = [0.0] * (units + 1) if centre else []
    rows = [(silence * s * p_speech, [-silence * s] + [0.0] * units + tail)]
    if constant:
        rows.append((constant * s * p_speech, [0.0] * (units + 1) + tail))
    if presence:
        rows.append((0.0, [presence * s] + [0.0] * units + tail))
    for j in range(w.shape[1]):
        wj = w[:, j] * s
        # W h - (W m) p: the direction scales with the presence p like the units.
        row = [-float(mean @ wj)] + list(wj)
        if centre:
            row += [centre * float(recorded_mean @ wj)] + list(-centre * wj)
        rows.append((0.0, row))
    with open(out_path, "w") as f:
        f.write(f"# silence, constant, presence, then {w.shape[1]} directions, Fisher LDA over {described}, "
                f"presence in speech {p_speech:.3f}, step {s:.5f}; ratios "
                + " ".join(f"{g:.2f}" for g in gains) + "\n")
        for bias, weights_row in rows:
            if min(bias, *weights_row) < -1.0 - 1e-9 or max(bias, *weights_row) > 127.0 / 128.0 + 1e-9:
                sys.stderr.write("fit_demo_model.py: an output weight is out of the model's range\n")
            f.write(f"{bias:.6f} " + " ".join(f"{v:.6f}" for v in weights_row) + "\n")


def main(argv):
    if len(argv) >= 4 and argv[0] == "units":
        cmd_units(argv[1], argv[2], argv[3], *(int(a) for a in argv[4:6]))
        return 0
    if len(argv) >= 4 and argv[0] == "output":
        options = dict(a.split("=", 1) for a in argv[4:])
        texts, whole = ("leave", "weights", "talks", "talk_hidden"), ("dims", "pairs", "weighted", "step")
        typed = {k: (v if k in texts else (int(v) if k in whole else float(v))) for k, v in options.items()}
        cmd_output(argv[1], argv[2], argv[3], **typed)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
