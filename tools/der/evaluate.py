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
one; then a summary of the real-voice conditions (POOL_KINDn_CHANNEL) by kind
and channel, with the held-out sources (fillets, drascula) together and
apart from the pools whose source the model was fitted on, and the mean
number of speakers found per true speaker. Where the corpus has recording
conditions (SET-cond, tools/der/conditions_report.py), a table of the
held-out sources under each condition against the same conversations clean,
the share of non-speech files put in segments, and a pass or fail line for
each bar. The default sets are test and test-cond.
"""
import argparse
import os
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conditions_report  # noqa: E402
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


def evaluate(program, model, corpus, sets, jobs, collar, prefix="", conditions=None):
    """One row per set and condition (those that start with `prefix`, or
    only `conditions` when given): (set, condition, [(DER %, name)],
    [(missed, false alarm, confusion) %], speakers found, true speakers)."""
    rows = []
    for split in sets:
        base = os.path.join(corpus, split)
        if not os.path.isdir(base):
            continue
        for condition in sorted(os.listdir(base)):
            if not condition.startswith(prefix) or (conditions is not None and condition not in conditions):
                continue
            if condition.startswith(conditions_report.NONSPEECH):  # no speech to score: see main
                continue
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


KINDS = ("same", "mixed")  # same: one pitch class, the stand-in for one gender
CHANNEL_NAMES = {"wide": "wide", "narrow": "8k", "tel": "tel"}
# tools/corpus/sources.py HELD_OUT, repeated here so that scoring needs no numpy.
HELD_OUT = ("fillets", "drascula")


def print_rows(rows):
    print(f"{'set':9} {'condition':32} {'files':>5} {'mean':>7} {'median':>7} {'worst':>7} "
          f"{'missed':>7} {'f.alarm':>7} {'confus.':>7}  speakers found/true")
    for split, condition, ders, parts, found, true in rows:
        values = [d for d, _ in ders]
        missed, false_alarm, confusion = (statistics.mean(p[k] for p in parts) for k in range(3))
        print(f"{split:9} {condition:32} {len(values):5d} {statistics.mean(values):7.2f} "
              f"{statistics.median(values):7.2f} {max(values):7.2f} "
              f"{missed:7.2f} {false_alarm:7.2f} {confusion:7.2f}  "
              f"{statistics.mean(found):.2f}/{statistics.mean(true):.2f}")


def column_name(column):
    return column[0] + "/" + CHANNEL_NAMES[column[1]]


def print_summary(rows):
    """Real-voice conditions (POOL_KINDn_CHANNEL) grouped by kind and
    channel, 2 and 3 speakers together: the held-out sources, each of them
    and the other pools apart; speakers found per true speaker per group."""
    groups = {}
    for split, condition, ders, _, found, true in rows:
        parts = condition.split("_")
        if len(parts) != 3:
            continue
        pool, kind, channel = parts[0], parts[1].rstrip("23"), parts[2]
        keys = [pool] + (["held-out sources"] if pool in HELD_OUT else [])
        for key in keys:
            g = groups.setdefault((split, key), {})
            g.setdefault((kind, channel), []).extend(d for d, _ in ders)
            g.setdefault("ratio", []).extend(f / t for f, t in zip(found, true))
    if not groups:
        return
    columns = [(k, c) for k in KINDS for c in CHANNEL_NAMES]
    print()
    print(f"{'set':6} {'voices (mean DER %)':18} " + " ".join(f"{k + '/' + CHANNEL_NAMES[c]:>10}"
                                                             for k, c in columns) + "  found/true")
    order = sorted(groups, key=lambda sk: (sk[0], sk[1] != "held-out sources", sk[1] not in HELD_OUT, sk[1]))
    for split, key in order:
        g = groups[(split, key)]
        cells = [f"{statistics.mean(g[col]):10.2f}" if col in g else f"{'-':>10}" for col in columns]
        print(f"{split:6} {key:18} " + " ".join(cells) + f"  {statistics.mean(g['ratio']):10.2f}")


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("model")
    p.add_argument("corpus")
    p.add_argument("sets", nargs="*", default=["test", "test-cond"])
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--collar", type=float, default=0.25)
    p.add_argument("--details")
    a = p.parse_args(argv)
    sets = a.sets or ["test", "test-cond"]
    rows = evaluate(a.program, a.model, a.corpus, sets, a.jobs, a.collar)
    print_rows(rows)
    print_summary(rows)
    columns = [(k, c) for k in KINDS for c in CHANNEL_NAMES]
    conditions_report.print_conditions(rows, HELD_OUT, columns, column_name)

    def diarize_all(wavs):
        turns = {}
        with ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for part in pool.map(lambda c: diarize(a.program, a.model, c), [wavs[i::a.jobs] for i in range(a.jobs)
                                                                            if wavs[i::a.jobs]]):
                turns.update(part)
        return turns

    conditions_report.print_nonspeech(conditions_report.nonspeech(diarize_all, a.corpus, sets))
    if a.details:
        with open(a.details, "w") as f:
            for split, condition, ders, _, found, true in rows:
                for (d, name), n, t in zip(ders, found, true):
                    f.write(f"{split} {condition} {name} {d:.2f} {n} {t}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
