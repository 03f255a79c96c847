#!/usr/bin/env python3
"""Real speakers for building and scoring the demo model, from Debian packages.

Every speaker is one person, named `SOURCE:ID`. A source is one recording
set-up (one package, or one cast of a game); the model is judged on whole
sources that its fitting and tuning never touched (HELD_OUT), and every
choice is made by leaving one of the other sources out (FOLDS).

  ktuberling  ktuberling-data: words, one native speaker per language
  klettres    klettres-data: letters and syllables, one speaker per language
  tuxpaint    tuxpaint-stamps-default: descriptions of the stamps, one
              credited volunteer per language
  0ad         0ad-data: unit voices of four civilisations, one actor each
  codec2      codec2-examples: test recordings of radio amateurs, 8 kHz
  queen       flight-of-the-amazon-queen: the hero's lines and one
              character of each of nine other actors (the game's credits)
  misc        saytime (the time announcements), gcin-voice (Mandarin
              syllables), warzone2100-data (the mission voice),
              pocketsphinx-testdata (a LibriVox reader)
  fillets     fillets-ng-data-cs and -nl: the two fish of the Czech and of
              the Dutch cast (held out)
  drascula    drascula and drascula-spanish: the characters of the English
              and of the Spanish cast (held out)

A speaker's clips are its recordings cut at pauses of 0.25 s or more, at
16 kHz, each scaled to a peak of 1 (cached in $ZQ_CORPUS_CACHE).

  sources.py list        every speaker with its clips, speech and median pitch
"""
import glob
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import wave
import zipfile

import numpy as np

RATE = 16000
CACHE = os.environ.get("ZQ_CORPUS_CACHE", "")

KTUBERLING = "/usr/share/ktuberling/sounds"
KLETTRES = "/usr/share/klettres"
TUXPAINT = "/usr/share/tuxpaint/stamps"
FILLETS = "/usr/share/games/fillets-ng/sound"
DRASCULA = "/usr/share/scummvm/drascula"
ZEROAD = "/usr/share/games/0ad/mods/public/public.zip"
CODEC2 = "/usr/share/codec2/raw"
QUEEN = "/usr/share/scummvm/flight-of-the-amazon-queen/queen.1c"
SAYTIME = "/usr/share/saytime"
GCIN = "/usr/share/gcin-voice/ogg"
WARZONE = "/usr/share/games/warzone2100/base.wz"
POCKETSPHINX = "/usr/share/pocketsphinx/test/data/librivox"

# ktuberling: one voice per language folder (the four Serbian folders hold
# one voice). The seven test voices are scored as voices of a source the
# model has heard (the in-source test); the klettres voices of their
# languages are not used at all, since they may be the same people.
KTUBERLING_VOICES = ["ca", "da", "de", "el", "es", "fi", "fr", "gl", "lt", "nds", "nn", "ro", "ru", "sv",
                     "uk", "wa"]
KTUBERLING_TEST = ["en", "ga", "it", "nl", "pt", "sl", "sr"]
KLETTRES_VOICES = ["ar", "cs", "da", "de", "es", "fr", "he", "hu", "lt", "ml", "nb", "nds", "ru", "tn", "uk"]
# Tux Paint: one volunteer per language; the French folder also holds
# about 60 clips of a second, higher voice, left out by pitch; Malayalam
# has too few clips, Brazilian Portuguese many children and the English
# descriptions two people.
TUXPAINT_VOICES = ["be", "bg", "ca", "da", "el", "es", "fr", "lt", "nl", "ro", "ru"]
TUXPAINT_FR_MAX_PITCH = 170.0
# 0 A.D.: the credits name one actor for each voice but the two Greek ones
# (one name for both): the Greek male voice is left out.
ZEROAD_VOICES = ["greek_female", "latin_female", "latin_male", "napatan_female", "napatan_male",
                 "persian_female", "persian_male"]
# codec2-examples: one speaker per recording; hts1/hts2 repeat hts1a/hts2a
# and f2400/m2400 are coded copies of forig/morig.
CODEC2_VOICES = ["big_dog", "cq_ref", "forig", "g3plx", "hts1a", "hts2a", "kristoff", "mmt1", "morig",
                 "ve9qrp", "vk5qi"]
# Flight of the Amazon Queen: the game's credits name the actor of every
# character. Besides the hero (Brad Lavelle), one character for each of
# nine other actors, the one with the most dialogue lines: Sparky (Tom
# Hill), Bud (Bill Hootkins), Henry (Enn Reitel), Trader Bob (Jon Coleman),
# Princess Azura (Debbie Arnold), Ian (Barry James), Faye (Lisa Valdez), the
# secretary (Jessica Martin) and the witch doctor (Regina Reagan). An
# actor's other characters are left out, so that no person is two speakers
# and no speaker is two voices. A character's lines are the `P` speech
# files of its dialogue files (`<NAME><n>.DOG`), whose talk key opens their
# names.
QUEEN_CHARACTERS = {"sparky": "SPARKY", "bud": "BUD", "henry": "HENRY", "bob": "BOB", "azura": "PRIN",
                    "ian": "IAN", "faye": "FAYE", "secretary": "SEC", "witch": "WITCH"}
# Fish Fillets: m is the small fish, v the big fish; the other codes are
# side characters of unknown actors.
FILLETS_VOICES = ["cs-m", "cs-v", "nl-m", "nl-v"]
# Drascula: file prefix -> character; D* mixes several characters and F
# holds a few seconds only.
DRASCULA_CHARACTERS = {"hero": "", "bj": "BJ", "vb": "VB", "l": "L", "i": "I", "t": "T", "e": "E", "b": "B",
                       "p": "P", "s": "S"}

SOURCES = ["ktuberling", "klettres", "tuxpaint", "0ad", "codec2", "queen", "misc", "fillets", "drascula"]
HELD_OUT = ["fillets", "drascula"]
# Leave-one-source-out folds over the sources that fitting may use.
FOLDS = {"ktuberling": ["ktuberling"], "klettres": ["klettres"], "tuxpaint": ["tuxpaint"], "0ad": ["0ad"],
         "codec2": ["codec2"], "queen": ["queen"], "misc": ["misc"]}


def speakers(source):
    """Every speaker ID of a source, in a fixed order."""
    ids = {
        "ktuberling": KTUBERLING_VOICES,
        "ktuberling-test": KTUBERLING_TEST,
        "klettres": KLETTRES_VOICES,
        "tuxpaint": TUXPAINT_VOICES,
        "0ad": ZEROAD_VOICES,
        "codec2": CODEC2_VOICES,
        "queen": ["joe"] + list(QUEEN_CHARACTERS),
        "misc": ["saytime", "gcin", "warzone", "librivox"],
        "fillets": FILLETS_VOICES,
        "drascula": [f"{cast}-{c}" for cast in ("en", "es") for c in DRASCULA_CHARACTERS],
    }[source]
    # The ktuberling test voices are ktuberling speakers.
    return [source.split("-")[0] + ":" + v for v in ids]


def source_of(speaker):
    return speaker.split(":")[0]


# ---------------------------------------------------------------------------
# Decoding


def write_wav(path, x, rate=RATE):
    """16-bit WAV of 16 kHz samples in [-1, 1); at 8000 Hz every other
    sample. Written beside the path first, so that no half file is left."""
    if rate == 8000:
        x = x[::2]
    pcm = np.clip(np.round(x * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path + ".tmp", "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.tobytes())
    os.replace(path + ".tmp", path)


def s16_samples(raw):
    """Little-endian 16-bit samples as floats in [-1, 1)."""
    return np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0


def sox_decode(data_or_path, input_args=()):
    """16 kHz mono float samples through sox, from a path or from bytes."""
    args = ["sox", "-D", "-V1"] + list(input_args)
    stdin = None
    if isinstance(data_or_path, bytes):
        stdin = data_or_path
        args.append("-")
    else:
        args.append(data_or_path)
    args += ["-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-"]
    return s16_samples(subprocess.run(args, input=stdin, check=True, capture_output=True).stdout)


def decode_file(path):
    """sox for what it reads, ffmpeg for Opus."""
    if not path.endswith(".opus"):
        return sox_decode(path)
    return s16_samples(subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar",
                                       str(RATE), "-"], check=True, capture_output=True).stdout)


def decode_bytes(data, suffix):
    """Compressed audio held in memory (Ogg, MP3) through a temporary file."""
    with tempfile.NamedTemporaryFile(suffix=suffix) as f:
        f.write(data)
        f.flush()
        return sox_decode(f.name)


def queen_entries():
    """(name, offset, size) of every entry of the game's resource table."""
    with open(QUEEN, "rb") as f:
        data = f.read()
    entries, at = [], 15
    while data[at:at + 1].isalnum():
        name = data[at:at + 12].split(b"\0")[0].decode()
        offset, size = struct.unpack(">II", data[at + 13:at + 21])
        entries.append((name, offset, size))
        at += 21
    return data, entries


def queen_talk_keys(data, entries, character):
    """The two-digit talk keys of a character's dialogue files: the third
    big-endian 16-bit word after the file's 20-byte bank header."""
    keys = set()
    for n, o, s in entries:
        if n.endswith(".DOG") and n[:-4].rstrip("0123456789") == character:
            keys.add("%02d" % struct.unpack(">h", data[o + 24:o + 26])[0])
    return keys


def recordings(speaker):
    """The decoded recordings of one speaker, in a fixed order."""
    source, ident = speaker.split(":")
    if source == "ktuberling":
        folder = os.path.join(KTUBERLING, ident)
        return [decode_file(p) for p in sorted(glob.glob(folder + "/*")) if p.endswith((".ogg", ".wav", ".opus"))]
    if source == "klettres":
        return [sox_decode(p) for p in sorted(glob.glob(os.path.join(KLETTRES, ident, "*", "*.ogg")))]
    if source == "tuxpaint":
        paths = sorted(glob.glob(os.path.join(TUXPAINT, "**", f"*_desc_{ident}.ogg"), recursive=True))
        clips = [sox_decode(p) for p in paths]
        if ident == "fr":
            clips = [c for c in clips if 0 < median_pitch([c]) <= TUXPAINT_FR_MAX_PITCH]
        return clips
    if source == "0ad":
        civ, gender = ident.split("_")
        with zipfile.ZipFile(ZEROAD) as z:
            names = sorted(n for n in z.namelist()
                           if n.startswith(f"audio/voice/{civ}/civ/civ_{gender}_") and n.endswith(".ogg"))
            return [decode_bytes(z.read(n), ".ogg") for n in names]
    if source == "codec2":
        return [sox_decode(os.path.join(CODEC2, ident + ".raw"),
                           ["-t", "raw", "-r", "8000", "-e", "signed-integer", "-b", "16", "-c", "1"])]
    if source == "queen":
        data, entries = queen_entries()
        if ident == "joe":
            return [decode_bytes(data[o:o + s], ".mp3") for n, o, s in entries
                    if n.endswith(".SB") and (n.startswith("JOE") or (n[:6].isdigit() and n[6] == "J"))]
        keys = queen_talk_keys(data, entries, QUEEN_CHARACTERS[ident])
        return [decode_bytes(data[o:o + s], ".mp3") for n, o, s in entries
                if n.endswith(".SB") and len(n) == 11 and n[:2] in keys and n[6] == "P"]
    if source == "misc":
        if ident == "saytime":
            # Headerless mu-law at 8 kHz despite the name.
            return [sox_decode(p, ["-t", "ul", "-r", "8000", "-c", "1"]) for p in sorted(glob.glob(SAYTIME + "/*.au"))]
        if ident == "gcin":
            return [sox_decode(p) for p in sorted(glob.glob(GCIN + "/*/*.ogg"))]
        if ident == "warzone":
            with zipfile.ZipFile(WARZONE) as z:
                names = sorted(n for n in z.namelist() if n.startswith("audio/memressp/") and n.endswith(".ogg"))
                return [decode_bytes(z.read(n), ".ogg") for n in names]
        if ident == "librivox":
            return [sox_decode(p) for p in sorted(glob.glob(POCKETSPHINX + "/*.wav"))]
    if source == "fillets":
        lang, who = ident.split("-")
        return [sox_decode(p) for p in sorted(glob.glob(os.path.join(FILLETS, "*", lang, f"*-{who}-*.ogg")))]
    if source == "drascula":
        cast, character = ident.split("-")
        prefix = DRASCULA_CHARACTERS[character]
        out = []
        for p in sorted(glob.glob(os.path.join(DRASCULA, cast, "*.ALS"))):
            stem = os.path.basename(p)[:-4]
            if stem[:len(prefix)] == prefix and stem[len(prefix):].isdigit():
                with open(p, "rb") as f:
                    out.append(sox_decode(f.read()[32:], ["-t", "raw", "-r", "11025", "-e", "unsigned-integer",
                                                          "-b", "8", "-c", "1"]))
        return out
    raise KeyError(speaker)


# ---------------------------------------------------------------------------
# Clips


def split_at_pauses(x, pause=0.25, below=35.0, shortest=0.3, longest=8.0):
    """Pieces of a recording between pauses of at least `pause` s quieter
    than `below` dB under its loudest 10 ms; pieces shorter than `shortest`
    s are dropped and pieces longer than `longest` s cut into even parts."""
    hop = RATE // 100
    frames = len(x) // hop
    if frames < 2:
        return []
    e = np.sqrt(np.mean(x[:frames * hop].reshape(frames, hop) ** 2, axis=1) + 1e-12)
    loud = e > e.max() * 10 ** (-below / 20)
    pieces, start, quiet = [], None, 0
    for t in range(frames + 1):
        if t < frames and loud[t]:
            if start is None:
                start = t
            quiet = 0
            last = t
        elif start is not None:
            quiet += 1
            if t == frames or quiet >= int(pause * 100):
                pieces.append(x[start * hop:(last + 1) * hop])
                start, quiet = None, 0
    out = []
    for p in pieces:
        if len(p) < shortest * RATE:
            continue
        parts = int(np.ceil(len(p) / (longest * RATE)))
        out.extend(np.array_split(p, parts))
    return out


def clips(speaker):
    """The clips of a speaker (cached): float32 arrays at 16 kHz, peak 1."""
    path = ""
    if CACHE:
        key = hashlib.sha256(speaker.encode()).hexdigest()[:12]
        path = os.path.join(CACHE, f"clips_{speaker.replace(':', '_')}_{key}.npz")
        if os.path.exists(path):
            with np.load(path) as z:
                return [z[k] for k in sorted(z.files)]
    out = []
    for x in recordings(speaker):
        x = x - np.mean(x) if len(x) else x
        for piece in split_at_pauses(x):
            peak = np.max(np.abs(piece))
            if peak > 0:
                out.append((piece / peak).astype(np.float32))
    if path:
        os.makedirs(CACHE, exist_ok=True)
        np.savez(path + ".tmp.npz", **{f"c{i:05d}": c for i, c in enumerate(out)})
        os.replace(path + ".tmp.npz", path)
    return out


def median_pitch(clip_list):
    """Median fundamental of the voiced 30 ms frames (autocorrelation), Hz."""
    f0 = []
    for w in clip_list:
        for start in range(0, len(w) - 480, 480):
            f = w[start:start + 480]
            f = f - f.mean()
            if np.sqrt(np.mean(f ** 2)) < 0.05:
                continue
            ac = np.correlate(f, f, "full")[479:]
            lo, hi = RATE // 400, RATE // 70
            lag = lo + int(np.argmax(ac[lo:hi]))
            if ac[lag] > 0.5 * ac[0]:
                f0.append(RATE / lag)
    return float(np.median(f0)) if f0 else 0.0


def cmd_list():
    for source in SOURCES + ["ktuberling-test"]:
        for s in speakers(source):
            c = clips(s)
            seconds = sum(len(x) for x in c) / RATE
            print(f"{s:28} {len(c):5d} clips {seconds:7.1f} s  pitch {median_pitch(c):5.0f} Hz", flush=True)


def main(argv):
    if argv == ["list"]:
        cmd_list()
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
