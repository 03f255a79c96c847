#!/usr/bin/env python3
"""How a design's speech gate answers the recording level and steady noise.

  probe_gate.py ZQ_MAKE_DEMO_MODEL [DESIGN OPTION...]

Makes its signals with sox in a temporary folder: the sample conversation
(samples/conversation.mp3, speech peaks at -3.4 dBFS) with white noise 35 dB
below its peak, at gains of 0 to -40 dB (the noise moves with the speech, so
only the level changes), and 20 s of steady white and pink noise at -40,
-20 and -6 dBFS. Dumps the layer-1 outputs of the design's probe model
(zq-make-demo-model --dump-hidden with the options given) and prints the
median presence (the first layer-1 output, the gate's opening averaged as
layer 1 averages it) over the sample's speech and pauses at each gain, and
over each noise with the share of its frames above 0.1.

A level-free gate gives the same presence at every gain; a gate that holds
steady noise of any level shut gives noise a presence near zero.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

import fit_demo_model as fit

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "samples", "conversation.mp3")
GAINS = [0, -10, -20, -30, -40]
NOISES = [(kind, level) for kind in ("white", "pink") for level in (-40, -20, -6)]


def sox(*args):
    subprocess.run(["sox", *args], check=True, stderr=subprocess.DEVNULL)


def main(argv):
    if len(argv) < 1:
        sys.stderr.write(__doc__)
        return 2
    tool, options = argv[0], argv[1:]
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "base.wav")
        mix = os.path.join(tmp, "mix.wav")
        sox(SAMPLE, "-r", "16000", "-c", "1", "-b", "16", base)
        sox("-m", base, "|sox " + base + " -p synth whitenoise vol 0.012", mix)
        gained = []
        for g in GAINS:
            gained.append(os.path.join(tmp, f"g{-g}.wav"))
            sox(mix, gained[-1], "vol", f"{g}dB")
        noises = []
        for kind, level in NOISES:
            noises.append(os.path.join(tmp, f"{kind}{-level}.wav"))
            sox("-n", "-r", "16000", "-c", "1", "-b", "16", noises[-1], "synth", "20", kind + "noise",
                "gain", "-n", str(level))
        dump = os.path.join(tmp, "hidden.bin")
        subprocess.run([tool] + options + ["--dump-hidden", dump] + gained + noises, check=True)
        records = fit.dump_records(dump)
        with wave.open(base) as w:
            x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        frames = len(x) // 512
        energy = 10 * np.log10((x[:frames * 512].reshape(frames, 512) ** 2).mean(axis=1) + 1e-9)
        speech = energy > np.percentile(energy, 40)
        for g in GAINS:
            p = next(records)[:frames, 0]
            s = speech[:len(p)]
            print(f"sample at {g:>3} dB: presence in speech {np.median(p[s]):.3f}, in pauses {np.median(p[~s]):.3f}")
        for kind, level in NOISES:
            p = next(records)[:, 0]
            print(f"{kind} noise at {level:>3} dBFS: presence {np.median(p):.3f}, frames above 0.1 {np.mean(p > 0.1):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
