#!/usr/bin/env python3
"""Trains further spectral units of the demo model's first layer with torch.

  train_units.py FEATURES.bin STREAMS UNITS_IN UNITS_OUT K [KEY=VALUE...]

FEATURES.bin and STREAMS are as for fit_demo_model.py units (the normalised
features of the training streams, dumped by zq-make-demo-model
--dump-features, and the streams' folder); UNITS_IN holds the band units;
UNITS_OUT gets the same rows followed by K trained units.

Each trained unit is tanh(bias + sum over bands of weight x the band's level
in decades) over bands 0-28 (up to 3.75 kHz), like the band units, but its
weights are learnt: the averages of the band units and the trained units
over a window of one speaker's speech (`window` frames: 64 are about two
seconds; the second layer of the demo model averages about eight, 256
frames) must tell the training speakers apart through a linear
classifier. The weights of a unit sum to zero, so that it is blind to the
recording level, and are rounded to what the model file holds (1/256 per
decade and band, at most 0.49) while training (straight-through rounding),
as the biases are (1/128, at most 1.9).

Keys: steps (2000), seed (1), leave (a comma list of sources left out),
weights (source=w,...: class weights by source; 0 leaves a source out),
window (frames of speech per pooled window, 64), first (the lowest band the
units read, 0: band 0 also holds a recording's DC offset, which the
pre-emphasis leaves at 3 %), exact (1: the weights are
kept in whole steps within the limit that sum to exactly zero while
training, so that the file holds zero-sum units; 0: the mean is taken off
before rounding and limiting, and the written weights are moved at most one
step each towards a zero sum, which the limit can leave short of it).
Deterministic: fixed seeds, one thread.
"""
import sys

import numpy as np
import torch

import fit_demo_model as fit

LAST_BAND = 28            # up to 3.75 kHz: what an 8 kHz channel keeps
BANDS = np.arange(0, LAST_BAND + 1)
WINDOW = 64               # default frames of speech per pooled window
BATCH = 256
LIMIT_STEPS = 125         # largest weight, in steps of 1/256 per decade (0.49)


def rounded(x, step, limit):
    """x rounded to multiples of `step` within +-limit; gradients pass as if unrounded."""
    q = torch.clamp(torch.round(x / step) * step, -limit, limit)
    return x + (q - x).detach()


def layers(z):
    """What the two layers make of a unit's candidate z: layer 0 keeps tanh
    of its cell (about tanh(z)), both directions summed; layer 1 averages
    tanh of that sum."""
    return torch.tanh(2.0 * torch.tanh(torch.tanh(z)))


class Units(torch.nn.Module):
    def __init__(self, k, fixed_w, fixed_b, speakers, exact=False):
        super().__init__()
        self.exact = exact
        self.weight = torch.nn.Parameter(0.05 * torch.randn(k, len(BANDS), dtype=torch.float64))
        self.bias = torch.nn.Parameter(torch.zeros(k, dtype=torch.float64))
        self.fixed_w = torch.from_numpy(fixed_w)
        self.fixed_b = torch.from_numpy(fixed_b)
        self.classify = torch.nn.Linear(k + len(fixed_b), speakers).double()

    def unit_weights(self):
        w = self.weight - self.weight.mean(dim=1, keepdim=True)  # zero sum: blind to level
        if self.exact:
            # What the file will hold: whole steps within the limit that still
            # sum to zero (straight through).
            q = torch.from_numpy(np.stack([limited_zero_sum_steps(row) for row in w.detach().numpy()]))
            return w + (q - w).detach(), rounded(self.bias, 1.0 / 128.0, 1.9)
        return rounded(w, 1.0 / 256.0, 0.49), rounded(self.bias, 1.0 / 128.0, 1.9)

    def forward(self, windows):
        w, b = self.unit_weights()
        trained = layers(windows[:, :, BANDS] @ w.T + b).mean(dim=1)
        fixed = layers(windows @ self.fixed_w.T + self.fixed_b).mean(dim=1)
        return self.classify(torch.cat([fixed, trained], dim=1))


def zero_sum_steps(w):
    """Whole steps of 1/256 that sum to exactly zero, nearest to w."""
    steps = np.round(w * 256.0)
    excess = int(steps.sum())
    if excess:
        order = np.argsort((steps - w * 256.0) * np.sign(excess))[::-1]
        for i in order[:abs(excess)]:
            steps[i] -= np.sign(excess)
    return steps / 256.0


def limited_zero_sum_steps(w, limit=LIMIT_STEPS):
    """Whole steps of 1/256 within +-limit that sum to exactly zero: w
    rounded and clamped, then the excess taken off one step at a time from
    the weights rounded furthest in its direction that still have room."""
    target = np.asarray(w, dtype=np.float64) * 256.0
    steps = np.clip(np.round(target), -limit, limit)
    excess = int(steps.sum())
    while excess:
        sign = 1 if excess > 0 else -1
        room = steps * sign > -limit
        score = np.where(room, (steps - target) * sign, -np.inf)
        steps[int(np.argmax(score))] -= sign
        excess -= sign
    return steps / 256.0


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    features_path, folder, units_in, units_out, k = argv[:5]
    options = dict(a.split("=", 1) for a in argv[5:])
    steps = int(options.get("steps", 2000))
    window = int(options.get("window", WINDOW))
    seed = int(options.get("seed", 1))
    left_out = set(s for s in options.get("leave", "").split(",") if s)
    source_weight = {kk: float(v) for kk, v in (kv.split("=") for kv in options.get("weights", "").split(",") if kv)}
    torch.set_num_threads(1)
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)

    series, labels = [], []
    for feats, (index, source, _, _) in zip(fit.read_dump(features_path), fit.streams(folder)):
        if source in left_out or source_weight.get(source, 1.0) == 0.0:
            continue
        speech = fit.speech_frames(feats)
        if len(speech) > window:
            series.append(speech)
            labels.append(index)
    speakers = sorted(set(labels))
    of_speaker = {s: [i for i, l in enumerate(labels) if l == s] for s in speakers}

    with open(units_in) as f:
        lines = [line for line in f if line.strip()]
    rows = np.array([[float(v) for v in line.split()] for line in lines if not line.startswith("#")])
    exact = options.get("exact", "0") == "1"
    global BANDS
    BANDS = np.arange(int(options.get("first", 0)), LAST_BAND + 1)
    model = Units(int(k), rows[:, 1:], rows[:, 0], len(speakers), exact)
    optimiser = torch.optim.Adam(model.parameters(), lr=0.01)
    loss_fn = torch.nn.CrossEntropyLoss()
    for step in range(steps):
        # Class-balanced: a speaker, then one of its streams, then a window.
        picks = rng.integers(len(speakers), size=BATCH)
        batch = []
        for p in picks:
            s = series[of_speaker[speakers[p]][int(rng.integers(len(of_speaker[speakers[p]])))]]
            at = int(rng.integers(len(s) - window))
            batch.append(s[at:at + window])
        loss = loss_fn(model(torch.from_numpy(np.stack(batch))), torch.from_numpy(picks))
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        if step % 500 == 0 or step == steps - 1:
            print(f"step {step} loss {loss.item():.4f}", file=sys.stderr)
    w, b = model.unit_weights()
    with open(units_out, "w") as f:
        f.writelines(lines)
        f.write(f"# then {k} trained units over bands {BANDS[0]}-{BANDS[-1]}, {len(speakers)} speakers, "
                f"{steps} steps, windows of {window} frames, seed {seed}\n")
        for wk, bk in zip(w.detach().numpy(), b.detach().numpy()):
            bands = np.zeros(40)
            bands[BANDS] = limited_zero_sum_steps(wk) if exact else zero_sum_steps(wk)
            f.write(f"{bk:.6f} " + " ".join(f"{v:.6f}" for v in bands) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
