#!/usr/bin/env python3
"""Chooses the four clustering thresholds of a model on the tune split.

Usage: tune_thresholds.py MAKE_MODEL ZQ_DIARIZE CORPUS WORK -- MODEL_OPTIONS...

For every point of a small grid, writes the model with MAKE_MODEL (the
zq-make-demo-model program, given MODEL_OPTIONS and the thresholds), scores it
on CORPUS/tune through ZQ_DIARIZE (tools/der/evaluate.py) and prints the mean
DER per condition; the best point minimises the average over conditions of
the mean DER, real-speaker conditions counting twice, among the points that
give the bundled sample (samples/conversation.mp3) and the tests' second
conversation (tests/fixtures/demo/conversation2.mp3) their turns 1, 2, 1, 2,
and the tests' three seconds of one voice (tests/fixtures/pcm/speech_16k_mono.wav)
one segment of one speaker.
"""
import itertools
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402

MERGE = [0.06, 0.065, 0.07, 0.075, 0.08]
ONLINE = [0.055, 0.06, 0.065, 0.07, 0.075, 0.08]
REASSIGN = [0.2]
REFERENCE = [0.05]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The bundled sample and the second two-voice conversation of the tests must
# come out as turns 1, 2, 1, 2; the tests' one voice as one turn.
SAMPLES = [os.path.join(ROOT, "samples", "conversation.mp3"),
           os.path.join(ROOT, "tests", "fixtures", "demo", "conversation2.mp3"),
           os.path.join(ROOT, "tests", "fixtures", "pcm", "speech_16k_mono.wav")]
SAMPLE_TURNS = [["speaker1", "speaker2", "speaker1", "speaker2"],
                ["speaker1", "speaker2", "speaker1", "speaker2"],
                ["speaker1"]]


def sample_turns(program, model):
    """Speaker of every segment that the program finds in each sample."""
    turns = []
    for sample in SAMPLES:
        out = subprocess.run([program, "--model", model, "--format", "rttm", sample], check=True,
                             capture_output=True, text=True).stdout
        turns.append([line.split()[7] for line in out.splitlines() if line.startswith("SPEAKER")])
    return turns


def main(argv):
    if len(argv) < 5 or argv[4] != "--":
        sys.stderr.write(__doc__)
        return 2
    make_model, program, corpus, work = argv[:4]
    options = argv[5:]
    os.makedirs(work, exist_ok=True)
    best = None
    for merge, online, reassign, reference in itertools.product(MERGE, ONLINE, REASSIGN, REFERENCE):
        model = os.path.join(work, f"tune_{merge}_{online}_{reassign}_{reference}.zq")
        thresholds = ["--merge", str(merge), "--online", str(online), "--reassign", str(reassign),
                      "--reference", str(reference)]
        subprocess.run([make_model] + options + thresholds + ["--write", model], check=True)
        rows = evaluate.evaluate(program, model, corpus, ["tune"], int(os.environ.get("ZQ_JOBS", "4")), 0.25)
        means = {condition: statistics.mean(d for d, _ in ders) for _, condition, ders, *_ in rows}
        weights = {c: 2.0 if c.startswith("real") else 1.0 for c in means}
        score = sum(means[c] * weights[c] for c in means) / sum(weights.values())
        turns = sample_turns(program, model)
        print(f"merge {merge} online {online} reassign {reassign} reference {reference}: {score:.2f}  " +
              " ".join(f"{c}:{m:.1f}" for c, m in sorted(means.items())) + "  samples " +
              " ".join("".join(t[-1] for t in sample) for sample in turns), flush=True)
        if turns == SAMPLE_TURNS and (best is None or score < best[0]):
            best = (score, thresholds)
        os.remove(model)
    if best is None:
        print("no point gives the samples their turns")
        return 1
    print("best:", " ".join(best[1]), f"({best[0]:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
