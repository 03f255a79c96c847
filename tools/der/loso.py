#!/usr/bin/env python3
"""Scores a model recipe by leaving one source out, through the real engine.

Usage: loso.py MAKE_MODEL ZQ_DIARIZE CORPUS WORK --hidden HIDDEN.bin
       --streams DIR --units UNITS.txt [--fit KEY=VALUE...]
       [--merge M...] [--online O...] [--reassign R...] [--reference F...]
       [--folds NAME...] [--design OPTION=VALUE...] [--synthetic] [--fitted] [--jobs N]

HIDDEN.bin, UNITS.txt and the values of --fit and --design may hold "{fold}":
each fold (and "all", the model fitted on every source) then has its own
first layer (and its own dump of the conversations the output is fitted on,
or its own speech detector).

For every fold of tools/corpus/sources.py FOLDS, the output matrix is fitted
(tools/corpus/fit_demo_model.py output, with --fit's keys) on the training
streams of every other source, the model is written by MAKE_MODEL (the
zq-make-demo-model program) and scored with ZQ_DIARIZE on the fold's
conversations, CORPUS/dev/FOLD_*. The model fitted on every source is scored
on the synthetic conditions of CORPUS/dev. For every point of the threshold
grid it prints the mean DER per fold and condition kind, the speakers found
per true speaker over every fold, for each fold and the most of any fold,
and the score: the mean DER over the real conditions of
every fold (each fold counting once), which every choice of the demo model
minimises.
"""
import argparse
import itertools
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import evaluate  # noqa: E402
import sources  # noqa: E402

PY = "/usr/bin/python3"
FIT = os.path.join(HERE, "..", "corpus", "fit_demo_model.py")


def fit(hidden, streams, out, leave, options):
    subprocess.run([PY, FIT, "output", hidden, streams, out, "leave=" + ",".join(leave)] + options, check=True,
                   env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))


def write_model(make_model, design, fold, units, output, thresholds, path):
    design = [option.replace("{fold}", fold) for option in design]
    subprocess.run([make_model] + design + ["--units", units, "--output", output] + thresholds + ["--write", path],
                   check=True)


def summary(rows):
    """Mean DER per condition name, and speakers found / true per file."""
    means, ratios = {}, []
    for _, condition, ders, _, found, true in rows:
        means[condition] = statistics.mean(d for d, _ in ders)
        ratios += [f / t for f, t in zip(found, true)]
    return means, ratios


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("make_model")
    p.add_argument("program")
    p.add_argument("corpus")
    p.add_argument("work")
    p.add_argument("--hidden", required=True)
    p.add_argument("--streams", required=True)
    p.add_argument("--units", required=True)
    p.add_argument("--fit", nargs="*", default=[])
    p.add_argument("--design", nargs="*", default=[])
    p.add_argument("--merge", nargs="*", default=["0.22"])
    p.add_argument("--online", nargs="*", default=["0.16"])
    p.add_argument("--reassign", nargs="*", default=["0.5"])
    p.add_argument("--reference", nargs="*", default=["0.07"])
    p.add_argument("--folds", nargs="*", default=list(sources.FOLDS))
    p.add_argument("--synthetic", action="store_true", help="also score the synthetic conditions")
    p.add_argument("--fitted", action="store_true",
                   help="WORK already holds each fold's output_FOLD.txt: score them without fitting")
    p.add_argument("--jobs", type=int, default=int(os.environ.get("ZQ_JOBS", "4")))
    a = p.parse_args(argv)
    os.makedirs(a.work, exist_ok=True)
    design = []
    for kv in a.design:
        k, v = kv.split("=", 1)
        design += ["--" + k, v]
    outputs = {}
    for fold in a.folds + (["all"] if a.synthetic else []):
        outputs[fold] = os.path.join(a.work, f"output_{fold}.txt")
        if a.fitted:
            if not os.path.exists(outputs[fold]):
                sys.exit(f"loso.py: {outputs[fold]} is missing")
            continue
        fit(a.hidden.format(fold=fold), a.streams, outputs[fold], sources.FOLDS.get(fold, []),
            [option.replace("{fold}", fold) for option in a.fit])
    for merge, online, reassign, reference in itertools.product(a.merge, a.online, a.reassign, a.reference):
        thresholds = ["--merge", merge, "--online", online, "--reassign", reassign, "--reference", reference]
        per_fold, fold_ratio, ratios, kinds = {}, {}, [], {}
        for fold in a.folds:
            model = os.path.join(a.work, f"model_{fold}.zq")
            write_model(a.make_model, design, fold, a.units.format(fold=fold), outputs[fold], thresholds, model)
            rows = evaluate.evaluate(a.program, model, a.corpus, ["dev"], a.jobs, 0.25,
                                     prefix=fold + "_")
            means, r = summary(rows)
            per_fold[fold] = statistics.mean(means.values())
            fold_ratio[fold] = statistics.mean(r)
            ratios += r
            for condition, m in means.items():
                kinds.setdefault(condition.split("_", 1)[1], []).append(m)
        line = (f"merge {merge} online {online} reassign {reassign} reference {reference}: "
                f"score {statistics.mean(per_fold.values()):.2f} found/true {statistics.mean(ratios):.2f} "
                f"(worst source {max(fold_ratio.values()):.2f}) | "
                + " ".join(f"{f}:{v:.1f}/{fold_ratio[f]:.2f}" for f, v in per_fold.items()) + " | "
                + " ".join(f"{k}:{statistics.mean(v):.1f}" for k, v in sorted(kinds.items())))
        if a.synthetic:
            model = os.path.join(a.work, "model_all.zq")
            write_model(a.make_model, design, "all", a.units.format(fold="all"), outputs["all"], thresholds, model)
            rows = evaluate.evaluate(a.program, model, a.corpus, ["dev"], a.jobs, 0.25,
                                     conditions=[c for c in os.listdir(os.path.join(a.corpus, "dev"))
                                                 if "_" not in c])
            means, _ = summary(rows)
            line += " | " + " ".join(f"{c}:{m:.1f}" for c, m in sorted(means.items()))
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
