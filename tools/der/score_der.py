#!/usr/bin/env python3
"""Diarization error rate of hypothesis RTTM files against reference RTTM files.

DER = (missed speech + false alarm + speaker confusion) / reference speech,
all in seconds of scored time. Reference speakers and hypothesis speakers are
paired one to one so that the paired speakers overlap the longest (the optimal
mapping); overlapping speech is scored (a stretch with two reference speakers
counts twice). A collar around every reference segment boundary (start and
end) is left out of the scoring.

Usage:
  score_der.py [--collar SECONDS] REF.rttm HYP.rttm
      prints the DER of one file pair and its parts
  score_der.py [--collar SECONDS] --pairs LIST
      LIST has one "NAME REF.rttm HYP.rttm" line per file; prints one
      "NAME DER" line each (DER in percent)

Only the standard library is used, so the scorer runs wherever python3 does.
"""
import argparse
import sys


def read_rttm(path):
    """Speaker turns of an RTTM file: a list of (start, end, speaker)."""
    turns = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 8 or fields[0] != "SPEAKER":
                continue
            start = float(fields[3])
            duration = float(fields[4])
            if duration > 0:
                turns.append((start, start + duration, fields[7]))
    return turns


def _activity(turns, points):
    """For each elementary interval between consecutive points, the set of
    speakers active over it."""
    active = [set() for _ in range(len(points) - 1)]
    index = {p: i for i, p in enumerate(points)}
    for start, end, speaker in turns:
        for i in range(index[start], index[end]):
            active[i].add(speaker)
    return active


def _best_mapping(overlap, refs, hyps):
    """The one-to-one pairing of reference and hypothesis speakers with the
    largest total overlap: dynamic programming over the hypothesis speakers,
    with the set of reference speakers already taken as a bit mask."""
    n = len(refs)
    best = {0: (0.0, ())}
    for h in hyps:
        nxt = dict(best)
        for mask, (total, pairs) in best.items():
            for r in range(n):
                if mask & (1 << r):
                    continue
                value = overlap.get((refs[r], h), 0.0)
                if value <= 0.0:
                    continue
                key = mask | (1 << r)
                candidate = (total + value, pairs + ((refs[r], h),))
                if key not in nxt or candidate[0] > nxt[key][0]:
                    nxt[key] = candidate
        best = nxt
    total, pairs = max(best.values(), key=lambda v: v[0])
    return dict(pairs)


def score(reference, hypothesis, collar=0.25):
    """Returns (der, missed, false_alarm, confusion, reference_speech), the
    last four in seconds. der is 0 when there is no reference speech and no
    hypothesis speech, and 1 when only the hypothesis speaks."""
    no_score = []
    for start, end, _ in reference:
        for edge in (start, end):
            if collar > 0:
                no_score.append((edge - collar, edge + collar))
    points = set()
    for start, end, _ in reference + hypothesis:
        points.add(start)
        points.add(end)
    for start, end in no_score:
        points.add(start)
        points.add(end)
    points = sorted(points)
    if len(points) < 2:
        return (0.0, 0.0, 0.0, 0.0, 0.0)
    ref_active = _activity(reference, points)
    hyp_active = _activity(hypothesis, points)
    excluded = _activity([(s, e, "x") for s, e in no_score], points)

    overlap = {}
    for i in range(len(points) - 1):
        if excluded[i]:
            continue
        d = points[i + 1] - points[i]
        for r in ref_active[i]:
            for h in hyp_active[i]:
                overlap[(r, h)] = overlap.get((r, h), 0.0) + d
    refs = sorted({s for _, _, s in reference})
    hyps = sorted({s for _, _, s in hypothesis})
    mapping = _best_mapping(overlap, refs, hyps)

    missed = false_alarm = confusion = speech = 0.0
    for i in range(len(points) - 1):
        if excluded[i]:
            continue
        d = points[i + 1] - points[i]
        n_ref = len(ref_active[i])
        n_hyp = len(hyp_active[i])
        correct = sum(1 for r in ref_active[i] if mapping.get(r) in hyp_active[i])
        speech += n_ref * d
        missed += max(0, n_ref - n_hyp) * d
        false_alarm += max(0, n_hyp - n_ref) * d
        confusion += (min(n_ref, n_hyp) - correct) * d
    errors = missed + false_alarm + confusion
    if speech > 0:
        der = errors / speech
    else:
        der = 1.0 if errors > 0 else 0.0
    return (der, missed, false_alarm, confusion, speech)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--collar", type=float, default=0.25)
    parser.add_argument("--pairs")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    if args.pairs:
        with open(args.pairs, encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) != 3:
                    continue
                der = score(read_rttm(fields[1]), read_rttm(fields[2]), args.collar)[0]
                print(f"{fields[0]} {100.0 * der:.2f}")
        return 0
    if len(args.files) != 2:
        parser.print_usage(sys.stderr)
        return 2
    der, missed, false_alarm, confusion, speech = score(
        read_rttm(args.files[0]), read_rttm(args.files[1]), args.collar)
    print(f"DER {100.0 * der:.2f} %  missed {missed:.3f} s  false alarm {false_alarm:.3f} s  "
          f"confusion {confusion:.3f} s  scored speech {speech:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
