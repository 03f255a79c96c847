#!/usr/bin/env python3
"""Trains extra spectral units of the demo model's first layer with torch.

  train_units.py STREAMS FEATURES.bin UNITS_IN UNITS_OUT K [STEPS [SEED]]

STREAMS and FEATURES.bin are as for fit_demo_model.py units (the training
streams and their normalised features, dumped by zq-make-demo-model
--dump-features). UNITS_IN holds the closed-form units (band shapes, then the
pitch-register contrasts last); UNITS_OUT gets the same rows with K trained
units inserted before the pitch-register contrasts.

Each trained unit is tanh(bias + sum over bands of weight x the band's level
in decades) over bands 0-28 (up to 3.4 kHz), like the closed-form units, but
its weights are learnt: the units' averages over about two seconds of one
speaker's speech (what the second layer of the model keeps) must tell the
training speakers apart through a linear classifier. The weights of a unit
sum to zero, so that it is blind to the recording level, and are rounded to
what the model file can hold (1/256 per decade and band, at most 1/2) while
training (straight-through rounding), as the biases are (1/128, at most 1.9).
Only the synthetic, Festival and MBROLA voices train the units (see
UNIT_WEIGHT).

Deterministic: fixed seeds (SEED, default 2026), one thread.
"""
import sys

import numpy as np
import torch

import fit_demo_model as fit

BANDS = np.arange(0, 29)  # up to 3.4 kHz: what an 8 kHz channel keeps
WINDOW = 64               # frames of speech per pooled window (about two seconds)
BATCH = 256
SCALE = 0.25              # normalised feature per decade (the model's CMVN scale)
# Class weight of a speaker by kind. The real voices are left out: with so
# few of them the units learn them by heart, and the tune split then scores
# worse on real voices. They still count in the output fit.
UNIT_WEIGHT = {"real": 0.0, "festival": 2.0, "mbrola": 4.0, "espeak": 1.0}


def rounded(x, step, limit):
    """x rounded to multiples of `step` within +-limit; gradients pass as if unrounded."""
    q = torch.clamp(torch.round(x / step) * step, -limit, limit)
    return x + (q - x).detach()


class Units(torch.nn.Module):
    def __init__(self, k, speakers):
        super().__init__()
        self.weight = torch.nn.Parameter(0.05 * torch.randn(k, len(BANDS), dtype=torch.float64))
        self.bias = torch.nn.Parameter(torch.zeros(k, dtype=torch.float64))
        self.classify = torch.nn.Linear(k, speakers).double()

    def unit_weights(self):
        w = self.weight - self.weight.mean(dim=1, keepdim=True)  # zero sum: blind to level
        return rounded(w, 1.0 / 256.0, 0.49), rounded(self.bias, 1.0 / 128.0, 1.9)

    def forward(self, windows):
        w, b = self.unit_weights()
        z = windows @ w.T + b
        # Layer 0 keeps tanh of the unit's candidate, both directions summed;
        # layer 1 averages tanh of that over about two seconds.
        pooled = torch.tanh(2.0 * torch.tanh(torch.tanh(z))).mean(dim=1)
        return self.classify(pooled)


def load(streams, features_path):
    streams = fit.stream_speakers(streams)
    kinds = dict(streams)
    series, series_labels = [], []
    for feats, (label, _) in zip(fit.read_dump(features_path), streams):
        speech = fit.speech_decades(feats, SCALE)[:, BANDS]
        if len(speech) > WINDOW:
            series.append(speech)
            series_labels.append(label)
    speakers = sorted(set(series_labels))
    index = {s: i for i, s in enumerate(speakers)}
    return series, [index[s] for s in series_labels], [UNIT_WEIGHT.get(kinds[s], 1.0) for s in speakers]


def train(series, labels, class_weights, k, steps, seed=2026):
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    model = Units(k, len(class_weights))
    optimiser = torch.optim.Adam(model.parameters(), lr=0.01)
    loss_fn = torch.nn.CrossEntropyLoss(weight=torch.tensor(class_weights, dtype=torch.float64))
    for step in range(steps):
        picks = rng.integers(len(series), size=BATCH)
        batch = np.stack([series[p][s:s + WINDOW] for p in picks
                          for s in [int(rng.integers(len(series[p]) - WINDOW))]])
        target = torch.tensor([labels[p] for p in picks])
        loss = loss_fn(model(torch.from_numpy(batch)), target)
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        if step % 500 == 0 or step == steps - 1:
            print(f"step {step} loss {loss.item():.4f}", file=sys.stderr)
    w, b = model.unit_weights()
    return w.detach().numpy(), b.detach().numpy()


def main(argv):
    if len(argv) not in (5, 6, 7):
        sys.stderr.write(__doc__)
        return 2
    streams, features_path, units_in, units_out, k = argv[:5]
    steps = int(argv[5]) if len(argv) > 5 else 2000
    seed = int(argv[6]) if len(argv) > 6 else 2026
    torch.set_num_threads(1)
    series, labels, class_weights = load(streams, features_path)
    w, b = train(series, labels, class_weights, int(k), steps, seed)
    with open(units_in) as f:
        lines = [line for line in f if line.strip()]
    header = [line for line in lines if line.startswith("#")]
    rows = [line for line in lines if not line.startswith("#")]
    pitch = len(fit.PITCH_CONTRASTS)
    trained = []
    for wk, bk in zip(w, b):
        bands = np.zeros(40)
        bands[BANDS] = wk
        trained.append(f"{bk:.6f} " + " ".join(f"{v:.6f}" for v in bands) + "\n")
    with open(units_out, "w") as f:
        f.writelines(header)
        f.write(f"# then {k} trained units over bands {BANDS[0]}-{BANDS[-1]} before the pitch-register contrasts\n")
        f.writelines(rows[:-pitch] + trained + rows[-pitch:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
