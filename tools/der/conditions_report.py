"""The recording-conditions tables of tools/der/evaluate.py.

Conversations under a condition (SET-cond/POOL_KINDn_CHANNEL_TOKEN, as
tools/corpus/make_corpus.py writes them) are the conversations of SET/
POOL_KINDn_CHANNEL changed only by the condition, so each is scored against
its own clean counterpart: the table gives, for the held-out sources, the
mean DER per kind and channel and the speakers found per true speaker under
each condition, with the difference to the same conversations clean, and a
line for each bar that the rise over clean must stay within. Non-speech
files (SET-cond/nonspeech_KIND_LEVEL, empty references) are scored by the
share of their duration that the model puts in segments.
"""
import os
import statistics
import wave

# Rows of the conditions table: (token, name, the most any DER column may
# rise over clean in points).
ROWS = [("gain-10", "-10 dB", 1.0), ("gain-20", "-20 dB", 2.0), ("gain-30", "-30 dB", 3.0),
        ("pink30", "pink 30 dB below", 2.0), ("pink20", "pink 20 dB below", 5.0),
        ("pink10", "pink 10 dB below", 12.0), ("babble30", "babble 30 dB below", 2.0),
        ("babble20", "babble 20 dB below", 5.0), ("babble10", "babble 10 dB below", 12.0),
        ("music20", "music 20 dB below", 4.0), ("music10", "music 10 dB below", 12.0)]
NONSPEECH = "nonspeech_"
# Non-speech bars: at most this share (%) of any file's duration in
# segments from JUDGED_FROM dBFS up; steady noise never gives a segment.
SHARE_BAR = 5.0
JUDGED_FROM = -40.0
STEADY = ("white", "pink", "brown")


def conversation_files(rows, held_out):
    """{(set, token): {(condition, index): (column, DER %, found/true)}} over
    the real-voice conversations of the held-out pools; token "" is clean,
    and a SET-cond set counts as SET."""
    files = {}
    for split, condition, ders, _, found, true in rows:
        parts = condition.split("_")
        if len(parts) not in (3, 4) or parts[0] not in held_out:
            continue
        base = split[:-len("-cond")] if split.endswith("-cond") else split
        token = parts[3] if len(parts) == 4 else ""
        column = (parts[1].rstrip("23"), parts[2])
        for (der, name), f, t in zip(ders, found, true):
            files.setdefault((base, token), {})[("_".join(parts[:3]), name.rsplit("_", 1)[1])] = (column, der, f / t)
    return files


def means(files, keys, columns):
    """Mean DER per column and mean found/true over the files `keys`."""
    cells = [[files[k][1] for k in keys if files[k][0] == col] for col in columns]
    return [statistics.mean(c) if c else None for c in cells] + [statistics.mean(files[k][2] for k in keys)]


def print_conditions(rows, held_out, columns, names):
    """The conditions table and its bars for every set that has conditions."""
    files = conversation_files(rows, held_out)
    for base in sorted({b for b, t in files if t and (b, "") in files}):
        clean = files[(base, "")]
        heads = [names(c) for c in columns] + ["found/true"]
        print()
        print(f"{base} held-out sources under recording conditions (mean DER %, and the change from the same "
              "conversations clean)")
        print(f"{'condition':20} {'files':>5} " + " ".join(f"{h:>15}" for h in heads))
        print(f"{'clean':20} {len(clean):5d} "
              + " ".join(f"{v:9.2f}{'':6}" if v is not None else f"{'-':>15}" for v in means(clean, list(clean), columns)))
        verdicts = []
        known = [t for t, _, _ in ROWS]
        tokens = known + sorted(t for b, t in files if b == base and t and t not in known)
        for token in tokens:
            under = files.get((base, token))
            if not under:
                continue
            keys = [k for k in under if k in clean]
            if not keys:
                continue
            now = means(under, keys, columns)
            before = means(clean, keys, columns)
            cells = [f"{v:9.2f} {v - b:+5.2f}" if v is not None else f"{'-':>15}" for v, b in zip(now, before)]
            name = next((n for t, n, _ in ROWS if t == token), token)
            print(f"{name:20} {len(keys):5d} " + " ".join(cells))
            bar = next((b for t, _, b in ROWS if t == token), None)
            if bar is not None:
                rises = [(v - b, heads[i]) for i, (v, b) in enumerate(zip(now[:-1], before[:-1])) if v is not None]
                worst = max(rises)
                over = [f"{h} {r:+.2f}" for r, h in rises if r > bar]
                verdicts.append(f"bar {name}: every DER column within +{bar:g} of clean: "
                                + (f"FAIL ({', '.join(over)})" if over else f"pass (worst {worst[1]} {worst[0]:+.2f})")
                                + f"; found/true {now[-1] - before[-1]:+.2f}")
        for line in verdicts:
            print(line)


def duration(wav):
    with wave.open(wav) as f:
        return f.getnframes() / f.getframerate()


def covered(turns, length):
    """Seconds of [0, length] inside any of the turns."""
    total, reach = 0.0, 0.0
    for start, end in sorted((max(0.0, s), min(length, e)) for s, e, _ in turns):
        if end > reach:
            total += end - max(start, reach)
            reach = end
    return total


def nonspeech(diarize, corpus, sets):
    """[(set, kind, level, [(share of the duration in segments %, segments,
    name)])] for the non-speech folders of the sets; `diarize` maps a list
    of WAV paths to RTTM turns per file id."""
    out = []
    for split in sets:
        base = os.path.join(corpus, split)
        if not os.path.isdir(base):
            continue
        for folder in sorted(os.listdir(base)):
            if not folder.startswith(NONSPEECH):
                continue
            kind, level = folder[len(NONSPEECH):].rsplit("_", 1)
            wavs = sorted(os.path.join(base, folder, n) for n in os.listdir(os.path.join(base, folder))
                          if n.endswith(".wav"))
            if not wavs:
                continue
            turns = diarize(wavs)
            files = []
            for wav in wavs:
                name = os.path.splitext(os.path.basename(wav))[0]
                length = duration(wav)
                files.append((100.0 * covered(turns.get(name, []), length) / length, len(turns.get(name, [])), name))
            out.append((split, kind, float(level), files))
    return out


def print_nonspeech(results):
    """Per set, kind and level: the mean and the largest share of a file's
    duration put in segments (%), and the files with any segment; then the
    two bars."""
    for split in sorted({r[0] for r in results}):
        mine = [r for r in results if r[0] == split]
        levels = sorted({r[2] for r in mine})
        print()
        print(f"{split} non-speech alone (share of the duration in segments, %: mean/largest, files with any)")
        print(f"{'kind':8} " + " ".join(f"{f'{lv:g} dBFS':>16}" for lv in levels))
        for kind in sorted({r[1] for r in mine}, key=lambda k: (k not in STEADY, k)):
            cells = {}
            for _, k, lv, files in mine:
                if k == kind:
                    shares = [s for s, _, _ in files]
                    cells[lv] = (f"{statistics.mean(shares):5.1f}/{max(shares):5.1f} "
                                 f"{sum(1 for _, n, _ in files if n):2d}/{len(files):<2d}")
            print(f"{kind:8} " + " ".join(f"{cells.get(lv, '-'):>16}" for lv in levels))
        judged = [(s, k, lv, name) for _, k, lv, files in mine if lv >= JUDGED_FROM for s, _, name in files]
        if judged:
            worst = max(judged)
            over = sum(1 for s, _, _, _ in judged if s > SHARE_BAR)
            print(f"bar non-speech from {JUDGED_FROM:g} dBFS up: at most {SHARE_BAR:g} % of a file in segments: "
                  + (f"FAIL ({over} of {len(judged)} files" if over else f"pass ({len(judged)} files")
                  + f"; worst {worst[1]} at {worst[2]:g} dBFS, {worst[0]:.1f} %)")
        steady = [(k, lv, n) for _, k, lv, files in mine if k in STEADY for _, n, _ in files]
        if steady:
            hit = sorted({f"{k} {lv:g}" for k, lv, n in steady if n})
            print("bar steady white, pink and brown noise: no segment: "
                  + (f"FAIL ({', '.join(hit)} dBFS)" if hit else f"pass ({len(steady)} files)"))
