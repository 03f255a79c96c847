#!/usr/bin/env python3
"""Trains a speech detector for `zq-make-demo-model --detector`.

  train_detector.py FEATURES TRAIN_DIR OUT [music=A.bin,B.bin] [noise=C.bin]
                    [units=16] [steps=700] [length=400] [seed=1] [left_out=SOURCE]

FEATURES is the training streams' dump (`zq-make-demo-model --dump-features`
over TRAIN_DIR/*.wav); music= and noise= are dumps of the same kind over
recordings of instrumental music and of noise (bed sources of the `train`
group of beds.py, or other packages of free music). left_out= leaves one
voice source out, for scoring a fold on it.

The detector is a block of units of the model's own cell (c = (1 - i) c + i
g, h = o tanh(c), no forget gate) in layer 0. Each of its three gates reads
the frame's band shape (bands 1-28, weights summing to exactly zero on the
Q7 grid, so that no gain moves it), the level units of the speech gate (the
level over the recording's floor, one weight for all of them) and the
detector's own previous output; the logit is a weighted sum of the units'
outputs and a constant. The level units are simulated as the model computes
them, 0.88 tanh(tanh(0.3 (L - F))) with L the mean level of bands 8-20 and F
a floor that follows it down at once and up slowly; their 32 copies let the
one weight reach 32.

Training material: stretches of the training streams (labels: their turns)
as recorded, with music, noise or babble of four other streams under them
at 5-30 dB below the speech, and music or noise alone (labelled
non-speech), each read forwards or backwards (the model runs both
directions with the same weights); mixing is done on the band energies.
Weights are rounded to the file's Q7 grid as they train (straight through);
the logit's weights stay within +-127/128, so that they can be read negated
(`zq-make-demo-model --shut-units`).
"""
import os
import sys

import numpy as np

import fit_demo_model as fit
from train_units import limited_zero_sum_steps

REP = 32               # level units the detector reads with one weight
TRACK_GAIN = 0.3       # their candidate per decade
OPEN = 0.8808          # their output gate, sigmoid(2)
KINDS = ("clean", "music", "noise", "babble", "music_alone", "noise_alone")
SHARES = (0.3, 0.2, 0.15, 0.15, 0.12, 0.08)


def floor_of(lv):
    """A floor that follows the level down at once and up slowly."""
    out = np.empty_like(lv)
    f = lv[0] + 1.0
    for t, x in enumerate(lv):
        f += (min(1.0, 0.05 + 0.5 * (f - x)) if x < f else 0.011) * (x - f)
        out[t] = f
    return out


def inputs(d):
    """Band shape (decades, 28 bands) and the level over the floor."""
    lv = fit.gate_level(d)
    shape = d[:, 1:29] - d[:, 1:29].mean(axis=1, keepdims=True)
    return np.concatenate([shape, (lv - floor_of(lv))[:, None]], axis=1).astype(np.float32)


def mix(a, b):
    return np.log10(10.0 ** a + 10.0 ** b)


def active(d, lab=None):
    lv = fit.gate_level(d)
    sel = lv[lab > 0] if lab is not None and lab.any() else lv
    return np.log10(np.mean(10.0 ** sel))


class Material:
    def __init__(self, features, folder, music, noise, left_out, rng):
        self.rng = rng
        self.speech = []
        for k, (feats, s) in enumerate(zip(fit.dump_records(features), fit.streams(folder))):
            if s[1] == left_out:
                continue
            d = fit.band_decades(feats.astype(np.float64))
            lab = np.zeros(len(d), np.float32)
            for a, b in s[3]:
                lab[int(np.ceil(a / fit.FRAME_SECONDS)):int(b / fit.FRAME_SECONDS)] = 1
            self.speech.append((d, lab))
        beds = lambda paths, least: [fit.band_decades(f.astype(np.float64))
                                     for p in paths for f in fit.dump_records(p) if len(f) >= least]
        self.beds = {"music": beds(music, 1000), "noise": beds(noise, 100)}

    def looped(self, x, n):
        return x[(self.rng.integers(len(x)) + np.arange(n)) % len(x)]

    def chunk(self, kind, length):
        rng = self.rng
        if kind.endswith("_alone"):
            beds = self.beds[kind[:-6]]
            bed = self.looped(beds[rng.integers(len(beds))], length)
            return bed + rng.uniform(-4.0, 1.0), np.zeros(length, np.float32)
        d, lab = self.speech[rng.integers(len(self.speech))]
        if len(d) > length:
            s = rng.integers(len(d) - length)
            d, lab = d[s:s + length], lab[s:s + length]
        if kind == "clean":
            return d, lab
        if kind == "babble":
            bed = None
            for _ in range(4):
                o = self.looped(self.speech[rng.integers(len(self.speech))][0], len(d))
                bed = o if bed is None else mix(bed, o)
        else:
            beds = self.beds[kind]
            bed = self.looped(beds[rng.integers(len(beds))], len(d))
        snr = rng.uniform(0.5, 3.0)
        return mix(d, bed - active(bed) + active(d, lab) - snr), lab


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    opts = dict(a.split("=", 1) for a in argv[3:])
    import torch
    torch.manual_seed(int(opts.get("seed", 1)))
    rng = np.random.default_rng(int(opts.get("seed", 1)))
    units, steps, length = int(opts.get("units", 16)), int(opts.get("steps", 700)), int(opts.get("length", 400))
    split = lambda key: [p for p in opts.get(key, "").split(",") if p]
    data = Material(argv[0], argv[1], split("music"), split("noise"), opts.get("left_out", ""), rng)
    kinds = [k for k in KINDS if not k.startswith(("music", "noise")) or data.beds[k.split("_")[0]]]
    shares = np.array([SHARES[KINDS.index(k)] for k in kinds])
    shares /= shares.sum()

    def q(w, lo=-1.0, hi=127.0 / 128.0):
        w = torch.clamp(w, lo, hi)
        return w + (torch.round(w * 128.0) / 128.0 - w).detach()

    def q_logit(w):
        # the logit's weights within +-127/128: shut units read them negated
        return q(w, -127.0 / 128.0, 127.0 / 128.0)

    p = {"ws": 0.1 * torch.randn(3, 28, units), "wl": 0.1 * torch.randn(3, units),
         "wh": 0.1 * torch.randn(3, units, units), "b": torch.zeros(3, units),
         "a": 0.1 * torch.randn(units), "c": torch.zeros(1)}
    for v in p.values():
        v.requires_grad_(True)

    def shape_weights():
        # each hop's weight within the Q7 range, both hops alike: twice that per averaged band
        ws = q(p["ws"] - p["ws"].mean(dim=1, keepdim=True), -0.5, 0.5) * 2.0
        return ws - ws.mean(dim=1, keepdim=True)

    def logits(x):
        shape, over = x[..., :28] * fit.SCALE, x[..., 28]
        z_in = torch.einsum("btf,gfh->gbth", shape, shape_weights())
        lvl = OPEN * torch.tanh(torch.tanh(TRACK_GAIN * over))
        z_in = z_in + lvl[None, :, :, None] * (q(p["wl"] / REP) * REP)[:, None, None, :] + \
            torch.clamp(p["b"], -12.0, 12.0)[:, None, None, :]
        wh = q(p["wh"])
        h = torch.zeros(x.shape[0], units)
        c = torch.zeros(x.shape[0], units)
        out = []
        for t in range(x.shape[1]):
            z = z_in[:, :, t, :] + torch.einsum("bk,gkh->gbh", h, wh)
            i, g, o = torch.sigmoid(z[0]), torch.tanh(z[1]), torch.sigmoid(z[2])
            c = (1.0 - i) * c + i * g
            h = o * torch.tanh(c)
            out.append(h)
        return torch.stack(out, 1) @ q_logit(p["a"]) + p["c"]

    opt = torch.optim.Adam(list(p.values()), lr=0.01)
    for step in range(steps):
        xs, ys = [], []
        for _ in range(32):
            d, lab = data.chunk(kinds[rng.choice(len(kinds), p=shares)], length)
            if rng.random() < 0.5:
                d, lab = d[::-1], lab[::-1]
            x = inputs(d)
            pad = length - len(x)
            xs.append(np.pad(x, ((0, pad), (0, 0))))
            ys.append(np.pad(lab, (0, pad), constant_values=-1.0))
        x, y = torch.tensor(np.stack(xs)), torch.tensor(np.stack(ys))
        mask = (y >= 0).float()
        opt.zero_grad()
        loss = (torch.nn.functional.binary_cross_entropy_with_logits(logits(x), y.clamp(min=0.0), reduction="none")
                * mask).sum() / mask.sum()
        loss.backward()
        opt.step()
        if step % 100 == 0:
            print(f"step {step} loss {loss.item():.4f}", flush=True)

    with torch.no_grad():
        ws = shape_weights().numpy() / 2.0
        wl = q(p["wl"] / REP).numpy()
        wh = q(p["wh"]).numpy()
        b = torch.clamp(p["b"], -12.0, 12.0).numpy()
        a = q_logit(p["a"]).numpy()
        c = float(p["c"].numpy()[0])
    with open(argv[2], "w") as f:
        f.write("# zq-make-demo-model --detector: per unit its i, g, o rows (bias, level-unit weight, 40 band\n"
                "# weights per decade, one weight per unit), then the logit's constant and weights\n")
        for k in range(units):
            for g in range(3):
                # per decade, each hop's weight times 2 x SCALE: a step of 1/256
                # per decade is one Q7 step of a hop; exactly zero-sum
                bands = np.zeros(40)
                bands[1:29] = limited_zero_sum_steps(ws[g, :, k] * 2.0 * fit.SCALE, limit=127) + 0.0  # no -0.0
                row = [b[g, k], wl[g, k]] + bands.tolist() + wh[g, :, k].tolist()
                f.write(" ".join(repr(float(v)) for v in row) + "\n")
        f.write(" ".join(repr(float(v)) for v in [c] + a.tolist()) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
