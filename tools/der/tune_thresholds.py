#!/usr/bin/env python3
"""Chooses the four clustering thresholds of a model on the tune split.

Usage: tune_thresholds.py MAKE_MODEL ZQ_DIARIZE CORPUS WORK -- MODEL_OPTIONS...

For every point of a small grid, writes the model with MAKE_MODEL (the
zq-make-demo-model program, given MODEL_OPTIONS and the thresholds), scores it
on CORPUS/tune through ZQ_DIARIZE (tools/der/evaluate.py) and prints the mean
DER per condition; the best point minimises the average over conditions of
the mean DER, real-speaker conditions counting twice.
"""
import itertools
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402

MERGE = [0.055, 0.065]
ONLINE = [0.05, 0.065, 0.08]
REFERENCE = [0.04, 0.05]


def main(argv):
    if len(argv) < 5 or argv[4] != "--":
        sys.stderr.write(__doc__)
        return 2
    make_model, program, corpus, work = argv[:4]
    options = argv[5:]
    os.makedirs(work, exist_ok=True)
    best = None
    for merge, online, reference in itertools.product(MERGE, ONLINE, REFERENCE):
        model = os.path.join(work, f"tune_{merge}_{online}_{reference}.zq")
        thresholds = ["--merge", str(merge), "--online", str(online), "--reassign", str(merge),
                      "--reference", str(reference)]
        subprocess.run([make_model] + options + thresholds + ["--write", model], check=True)
        rows = evaluate.evaluate(program, model, corpus, ["tune"], int(os.environ.get("ZQ_JOBS", "4")), 0.25)
        means = {condition: statistics.mean(d for d, _ in ders) for _, condition, ders, _, _ in rows}
        weights = {c: 2.0 if c.startswith("real") else 1.0 for c in means}
        score = sum(means[c] * weights[c] for c in means) / sum(weights.values())
        print(f"merge {merge} online {online} reference {reference}: {score:.2f}  " +
              " ".join(f"{c}:{m:.1f}" for c, m in sorted(means.items())), flush=True)
        if best is None or score < best[0]:
            best = (score, thresholds)
        os.remove(model)
    print("best:", " ".join(best[1]), f"({best[0]:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
