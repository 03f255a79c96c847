#!/usr/bin/env python3
"""Scores a model on a conversation corpus through the real engine.

Usage: evaluate.py ZQ_DIARIZE MODEL CORPUS [SET...] [--jobs N] [--collar S]
       [--details FILE]

CORPUS holds SET/CONDITION/NAME.wav with NAME.rttm beside each (as
tools/corpus/make_corpus.py writes them). Every WAV file is diarized by the
zq-diarize program with MODEL; the RTTM it writes is scored against the
reference (tools/der/score_der.py). Prints mean, median and worst DER per set
and condition, the mean missed speech, false alarm and speaker confusion (in %
of reference speech), and the mean number of speakers found against the true
one.
"""
import argparse
import os
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score_der  # noqa: E402


def diarize(program, model, wavs):
    """RTTM turns per file id, from one run of the program over `wavs`."""
    out = subprocess.run([program, "--model", model, "--format", "rttm"] + wavs, check=True,
                         capture_output=True, text=True).stdout
    turns = {os.path.splitext(os.path.basename(w))[0]: [] for w in wavs}
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 8 and f[0] == "SPEAKER":
            start = float(f[3])
            turns.setdefault(f[1], []).append((start, start + float(f[4]), f[7]))
    return turns


def evaluate(program, model, corpus, sets, jobs, collar):
    rows = []
    for split in sets:
        base = os.path.join(corpus, split)
        if not os.path.isdir(base):
            continue
        for condition in sorted(os.listdir(base)):
            folder = os.path.join(base, condition)
            wavs = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".wav"))
            if not wavs:
                continue
            chunks = [wavs[i::jobs] for i in range(jobs) if wavs[i::jobs]]
            with ThreadPoolExecutor(max_workers=jobs) as pool:
                hyps = {}
                for part in pool.map(lambda c: diarize(program, model, c), chunks):
                    hyps.update(part)
            ders, parts, found, true = [], [], [], []
            for wav in wavs:
                name = os.path.splitext(os.path.basename(wav))[0]
                ref = score_der.read_rttm(os.path.splitext(wav)[0] + ".rttm")
                hyp = hyps.get(name, [])
                der, missed, false_alarm, confusion, speech = score_der.score(ref, hyp, collar)
                ders.append((100.0 * der, name))
                share = 100.0 / speech if speech > 0 else 0.0
                parts.append((missed * share, false_alarm * share, confusion * share))
                found.append(len({s for _, _, s in hyp}))
                true.append(len({s for _, _, s in ref}))
            rows.append((split, condition, ders, parts, found, true))
    return rows


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("model")
    p.add_argument("corpus")
    p.add_argument("sets", nargs="*", default=["test"])
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--collar", type=float, default=0.25)
    p.add_argument("--details")
    a = p.parse_args(argv)
    rows = evaluate(a.program, a.model, a.corpus, a.sets or ["test"], a.jobs, a.collar)
    print(f"{'set':6} {'condition':14} {'files':>5} {'mean':>7} {'median':>7} {'worst':>7} "
          f"{'missed':>7} {'f.alarm':>7} {'confus.':>7}  speakers found/true")
    for split, condition, ders, parts, found, true in rows:
        values = [d for d, _ in ders]
        missed, false_alarm, confusion = (statistics.mean(p[k] for p in parts) for k in range(3))
        print(f"{split:6} {condition:14} {len(values):5d} {statistics.mean(values):7.2f} "
              f"{statistics.median(values):7.2f} {max(values):7.2f} "
              f"{missed:7.2f} {false_alarm:7.2f} {confusion:7.2f}  "
              f"{statistics.mean(found):.2f}/{statistics.mean(true):.2f}")
    if a.details:
        with open(a.details, "w") as f:
            for split, condition, ders, _, found, true in rows:
                for (d, name), n, t in zip(ders, found, true):
                    f.write(f"{split} {condition} {name} {d:.2f} {n} {t}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
