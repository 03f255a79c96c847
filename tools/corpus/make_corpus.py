#!/usr/bin/env python3
"""Conversation corpus for building and scoring the demo model.

Speakers come from these sources:
  real    words spoken by native speakers, one per language, from Debian's
          ktuberling-data (/usr/share/ktuberling/sounds/<language>/), and
          letters and syllables spoken by native speakers from Debian's
          klettres-data (/usr/share/klettres/<language>/, named kl-<language>)
  espeak  espeak-ng voices: a voice variant at a base pitch and speed,
          speaking pseudo-words in one of many languages
  festival  Festival's diphone and HTS voices (Debian's festvox-* packages),
          each built from the recordings of one person, speaking
          pseudo-words; used for training only
  mbrola  MBROLA diphone voices (Debian's mbrola-* packages, with espeak-ng
          for the phonemes), each built from the recordings of one person,
          speaking pseudo-words; used for training only
Every speaker belongs to exactly one split (train, tune, test), chosen from a
fixed list, so no voice of the test split is ever used for fitting or tuning.

Each conversation is a 16 kHz mono WAV file with an RTTM reference beside it.
Turns follow the rules of the evaluation: 1-6 s of speech (real: 1-8 s),
pauses of 0.2-1.5 s, speech peaks of -12..-3 dBFS with a per-speaker gain of
+-4 dB, white or lightly coloured noise at -70..-50 dBFS; once everyone has
spoken, the next turn is the same speaker's again with probability 0.3.

Commands:
  make_corpus.py conversations OUT SET CONDITION COUNT SEED [PART PARTS]
  make_corpus.py streams OUT SEED [PART PARTS]        training speech, one file per speaker
                                          and channel (wideband, 8 kHz, telephone)
  make_corpus.py fixture OUT.wav OUT.rttm the committed test fixture
Everything is deterministic for a given command line.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
KTUBERLING = "/usr/share/ktuberling/sounds"
KLETTRES = "/usr/share/klettres"
MBROLA = "/usr/share/mbrola"
CACHE = os.environ.get("ZQ_CORPUS_CACHE", "")

# Real speakers: one per language folder (the Serbian folders hold one voice).
# Split by hand so that train, tune and test each hold low and high voices.
# A klettres voice goes to the split of the ktuberling voice of its language
# (it may be the same person); the klettres voices of the test languages
# (en, en_GB, it, nl, pt_BR) are left out altogether.
REAL_SPLITS = {
    "train": ["ca", "da", "el", "fr", "gl", "lt", "nds", "ro", "sv", "uk", "wa",
              "kl-ar", "kl-cs", "kl-he", "kl-hu", "kl-ml", "kl-nb", "kl-tn",
              "kl-da", "kl-fr", "kl-lt", "kl-nds", "kl-uk"],
    "tune": ["de", "fi", "ru", "es", "kl-de", "kl-es", "kl-ru"],
    "test": ["en", "ga", "it", "nl", "pt", "sl", "sr"],
}
# The ktuberling train voices: their average long-term spectrum is the colour
# every real voice is pulled to.
COLOUR_VOICES = ["ca", "da", "el", "fr", "gl", "lt", "nds", "ro", "sv", "uk", "wa"]

# espeak-ng variants, named exactly as their files (voices/!v/<name>): a name
# espeak-ng does not find, such as "John" for "john", silently gives the
# default voice (check_variants refuses it).
MALE_VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "adam", "Alex", "Andy", "antonio",
                 "benjamin", "boris", "caleb", "david", "Denis", "Diogo", "ed", "edward", "Gene",
                 "gustave", "Henrique", "Hugo", "iven", "Jacky", "john", "Lee", "marcelo", "Marco",
                 "Mario", "max", "Michael", "michel", "miguel", "Mike", "pablo", "paul", "pedro",
                 "quincy", "rob", "robert", "Storm", "zac", "norbert", "sandro", "travis", "victor"]
FEMALE_VARIANTS = ["f1", "f2", "f3", "f4", "f5", "Annie", "Alicia", "Andrea", "belinda", "linda",
                   "anika", "grandma", "shelby", "steph", "aunty"]
LANGUAGES = ["en-us", "en-gb", "de", "fr", "es", "it", "pt", "nl", "sv", "da", "nb", "fi", "pl",
             "cs", "sk", "hr", "hu", "ro", "tr", "id", "ca", "eu", "et", "lv", "sl", "sw", "af"]
# Festival voices (festvox-* packages), all in the train split.
FESTIVAL_VOICES = ["kal_diphone", "ked_diphone", "el_diphone", "pc_diphone", "lp_diphone",
                   "suo_fi_lj_diphone", "hy_fi_mv_diphone", "czech_dita", "czech_krb", "czech_machac",
                   "czech_ph", "msu_ru_nsh_clunits", "upc_ca_ona_hts", "cmu_us_slt_arctic_hts"]
# MBROLA voices (mbrola-* packages), all in the train split: those that
# speak every pseudo-word syllable with at most a few missing diphones.
MBROLA_VOICES = ["af1", "br1", "br2", "br3", "br4", "ca1", "ca2", "cr1", "cz1", "cz2", "de1", "de2", "de3",
                 "de4", "de5", "de6", "de7", "ee1", "en1", "es3", "es4", "fr1", "fr2", "fr3", "fr4", "fr5",
                 "fr6", "fr7", "gr1", "gr2", "hu1", "ic1", "id1", "ir1", "it1", "it2", "it3", "it4", "la1",
                 "lt1", "lt2", "nl2", "nl3", "pl1", "pt1", "ro1", "sw1", "sw2", "tr1", "tr2", "us1", "us2",
                 "us3"]
SYLLABLES = ["ba", "ko", "mi", "ne", "ta", "lu", "si", "po", "re", "da", "gu", "fa", "ve", "zo",
             "ra", "ni", "to", "me", "la", "su", "ki", "de", "mo", "pa", "sa", "ti", "no", "le"]


def espeak_split(variants, split):
    """Every fifth variant (from the second) is a test voice, every fifth
    (from the third) a tuning voice, the rest train."""
    out = []
    for i, v in enumerate(variants):
        s = "test" if i % 5 == 1 else ("tune" if i % 5 == 2 else "train")
        if s == split:
            out.append(v)
    return out


def seed_of(*parts):
    digest = hashlib.sha256("/".join(str(p) for p in parts).encode()).digest()
    return int.from_bytes(digest[:8], "little")


def decode(path):
    """16 kHz mono float samples of an audio file, through sox."""
    raw = subprocess.run(["sox", "-D", "-V1", path, "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16",
                          "-e", "signed-integer", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0


def trim(x, below=40.0):
    """Cuts leading and trailing stretches quieter than `below` dB under the
    loudest 10 ms."""
    if len(x) < 160:
        return x
    frames = len(x) // 160
    e = np.sqrt(np.mean(x[:frames * 160].reshape(frames, 160) ** 2, axis=1) + 1e-12)
    loud = np.nonzero(e > e.max() * 10 ** (-below / 20))[0]
    if len(loud) == 0:
        return x[:0]
    return x[loud[0] * 160:(loud[-1] + 1) * 160]


def real_words(speaker):
    """All words of a real speaker, trimmed, as a list of arrays (cached)."""
    cache = os.path.join(CACHE, f"real_{speaker}.npz") if CACHE else ""
    if cache and os.path.exists(cache):
        with np.load(cache) as z:
            return [z[k] for k in sorted(z.files)]
    if speaker.startswith("kl-"):
        base = os.path.join(KLETTRES, speaker[3:])
        files = [os.path.join(base, sub, n) for sub in sorted(os.listdir(base))
                 if os.path.isdir(os.path.join(base, sub)) for n in sorted(os.listdir(os.path.join(base, sub)))]
    else:
        folder = os.path.join(KTUBERLING, speaker)
        files = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
    words = []
    for path in files:
        if path.endswith((".ogg", ".wav", ".flac")):
            w = trim(decode(path))
            if len(w) > 1600:
                words.append((w / np.max(np.abs(w))).astype(np.float32))
    if cache:
        os.makedirs(CACHE, exist_ok=True)
        np.savez(cache + ".tmp.npz", **{f"w{i:04d}": w for i, w in enumerate(words)})
        os.replace(cache + ".tmp.npz", cache)
    return words


def espeak_text(rng, seconds, speed):
    """Pseudo-words for about `seconds` of speech at `speed` words a minute."""
    words = []
    for _ in range(max(1, int(seconds * speed / 60.0 * 1.1) + 1)):
        words.append("".join(rng.choice(SYLLABLES, size=int(rng.integers(1, 4)))))
    return " ".join(words)


def espeak_utterance(voice, rng, seconds):
    """About `seconds` of pseudo-words spoken by an espeak-ng voice."""
    lang, variant, pitch, speed = voice
    wav = subprocess.run(["espeak-ng", "-v", f"{lang}+{variant}", "-p", str(pitch), "-s", str(speed),
                          "--stdout", espeak_text(rng, seconds, speed)], check=True, capture_output=True).stdout
    return synthesised_speech(wav, seconds)


def mbrola_utterance(voice, rng, seconds):
    """About `seconds` of pseudo-words spoken by an MBROLA voice: espeak-ng
    writes the phonemes, the mbrola program speaks them. Through files, not
    through espeak-ng's own pipe to mbrola, whose output now and then
    differs from run to run on a busy machine."""
    name, pitch, speed = voice
    pho = subprocess.run(["espeak-ng", "-v", "mb-" + name, "-p", str(pitch), "-s", str(speed), "-q", "--pho",
                          espeak_text(rng, seconds, speed)], check=True, capture_output=True).stdout
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out.wav")
        with open(os.path.join(folder, "in.pho"), "wb") as f:
            f.write(pho)
        subprocess.run(["mbrola", "-e", os.path.join(MBROLA, name, name), os.path.join(folder, "in.pho"), path],
                       check=True, capture_output=True)
        with open(path, "rb") as f:
            return synthesised_speech(f.read(), seconds)


def synthesised_speech(wav, seconds):
    """The first `seconds` of a synthesiser's WAV output at 16 kHz, trimmed
    and scaled to a peak of 1."""
    raw = subprocess.run(["sox", "-D", "-V1", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-c", "1",
                          "-b", "16", "-e", "signed-integer", "-"], input=wav, check=True,
                         capture_output=True).stdout
    x = trim(np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0)
    x = x[:int(seconds * RATE)]
    return x / max(np.max(np.abs(x)), 1e-9)


def festival_utterance(voice, rng, seconds):
    """About `seconds` of pseudo-words spoken by a Festival voice."""
    words = ["".join(rng.choice(SYLLABLES, size=int(rng.integers(1, 4))))
             for _ in range(max(1, int(seconds * 2.5) + 1))]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out.wav")
        subprocess.run(["text2wave", "-eval", f"(voice_{voice})", "-o", path], input=" ".join(words).encode(),
                       check=True, capture_output=True)
        with open(path, "rb") as f:
            return synthesised_speech(f.read(), seconds)


def check_variants():
    """Stops when a variant of the lists is not one of espeak-ng's."""
    listing = subprocess.run(["espeak-ng", "--voices=variant"], check=True, capture_output=True,
                             text=True).stdout
    known = {line.split()[4][len("!v/"):] for line in listing.splitlines()[1:] if len(line.split()) >= 5}
    unknown = [v for v in MALE_VARIANTS + FEMALE_VARIANTS if v not in known]
    if unknown:
        raise SystemExit("make_corpus.py: espeak-ng has no variant " + ", ".join(unknown))


def espeak_voice(rng, split, gender=None, lang=None, pitch_centre=None):
    if gender is None:
        gender = "f" if rng.random() < 0.5 else "m"
    variants = espeak_split(FEMALE_VARIANTS if gender == "f" else MALE_VARIANTS, split)
    variant = str(rng.choice(variants))
    if lang is None:
        lang = str(rng.choice(LANGUAGES))
    if pitch_centre is None:
        pitch = int(rng.integers(45, 85)) if gender == "f" else int(rng.integers(10, 55))
    else:
        pitch = int(np.clip(pitch_centre + rng.integers(-6, 7), 0, 99))
    speed = int(rng.integers(130, 200))
    return (lang, variant, pitch, speed)


def real_gender(speaker):
    """Low (m) or high (f) voice, from the median pitch of the words."""
    return REAL_GENDER[speaker]


# Pitch class of each real speaker: median pitch of the voiced 30 ms frames
# of all words (`make_corpus.py pitch`) below 175 Hz is a low voice (m).
REAL_GENDER = {
    "ca": "f", "da": "f", "el": "m", "fr": "m", "gl": "f", "lt": "m", "nds": "m", "ro": "f",
    "sv": "f", "uk": "f", "wa": "m", "de": "m", "fi": "f", "ru": "f", "es": "m", "en": "m",
    "ga": "m", "it": "f", "nl": "f", "pt": "f", "sl": "m", "sr": "f",
    "kl-ar": "f", "kl-cs": "f", "kl-he": "m", "kl-hu": "m", "kl-ml": "m", "kl-nb": "f", "kl-tn": "f",
    "kl-da": "m", "kl-fr": "m", "kl-lt": "m", "kl-nds": "m", "kl-uk": "f", "kl-de": "f", "kl-es": "f",
    "kl-ru": "f",
}


def median_pitch(words):
    f0 = []
    for w in words:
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


# ---------------------------------------------------------------------------
# Channels, noise and mixing


def spectral_filter(x, gains_db_at, freqs):
    """Filters x by a gain curve given at `freqs` (Hz), interpolated in dB."""
    n = len(x)
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    gain = 10 ** (np.interp(f, freqs, gains_db_at) / 20)
    return np.fft.irfft(spectrum * gain, n)


def random_eq(x, rng, depth=4.0):
    freqs = np.array([0, 100, 200, 400, 800, 1600, 3200, 6400, 8000], dtype=float)
    return spectral_filter(x, rng.uniform(-depth, depth, size=len(freqs)), freqs)


def channel(x, kind):
    """wideband: unchanged; narrow: an 8 kHz channel (flat to 3.7 kHz);
    telephone: 300-3400 Hz with mu-law companding."""
    if kind == "wide":
        return x
    if kind == "narrow":
        return spectral_filter(x, [0, 0, -80, -80], [0, 3700, 3950, 8000])
    y = spectral_filter(x, [-80, -30, 0, 0, -30, -80], [0, 150, 300, 3400, 3700, 4000])
    mu = 255.0
    peak = max(np.max(np.abs(y)), 1e-9)
    c = np.sign(y / peak) * np.log1p(mu * np.abs(y / peak)) / np.log1p(mu)
    c = np.round(c * 127) / 127
    y = np.sign(c) * ((1 + mu) ** np.abs(c) - 1) / mu * peak
    return spectral_filter(y, [0, 0, -80, -80], [0, 3700, 3950, 8000])


def noise(n, rng, level_dbfs):
    """White noise, lightly coloured by a random tilt of up to +-3 dB per
    octave, at an RMS level of `level_dbfs`."""
    w = rng.standard_normal(n)
    tilt = rng.uniform(-3, 3)
    freqs = np.array([0, 125, 250, 500, 1000, 2000, 4000, 8000], dtype=float)
    w = spectral_filter(w, tilt * np.array([-3, -3, -2, -1, 0, 1, 2, 3], dtype=float), freqs)
    return w / np.sqrt(np.mean(w ** 2)) * 10 ** (level_dbfs / 20)


def write_wav(path, x):
    pcm = np.clip(np.round(x * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(pcm.tobytes())


def write_rttm(path, name, segments):
    with open(path, "w") as f:
        for start, end, speaker in segments:
            f.write(f"SPEAKER {name} 1 {start:.3f} {end - start:.3f} <NA> <NA> {speaker} <NA> <NA>\n")


# ---------------------------------------------------------------------------
# Conversations


class Speaker:
    def __init__(self, name, kind, source, gender):
        self.name = name
        self.kind = kind      # "real", "espeak", "festival" or "mbrola"
        self.source = source  # list of words, or an espeak voice
        self.gender = gender


def turn_audio(speaker, rng, seconds):
    """One turn of about `seconds` of speech: an espeak utterance, or real
    words joined by short gaps (under 0.25 s, so a turn stays one segment)."""
    if speaker.kind == "espeak":
        return espeak_utterance(speaker.source, rng, seconds)
    if speaker.kind == "mbrola":
        return mbrola_utterance(speaker.source, rng, seconds)
    if speaker.kind == "festival":
        return festival_utterance(speaker.source, rng, seconds)
    parts = []
    total = 0
    while total < seconds * RATE:
        w = speaker.source[int(rng.integers(len(speaker.source)))]
        if parts:
            gap = np.zeros(int(rng.uniform(0.05, 0.2) * RATE))
            parts.append(gap)
            total += len(gap)
        parts.append(w * 10 ** (rng.uniform(-3, 0) / 20))
        total += len(w)
    return np.concatenate(parts)


def conversation(speakers, rng, seconds, turn_range, pause_range, noise_range, peak_range):
    """Audio and reference segments of one conversation of about `seconds`."""
    gains = {s.name: 10 ** (rng.uniform(-4, 4) / 20) for s in speakers}
    peak = 10 ** (rng.uniform(*peak_range) / 20)
    order = list(rng.permutation(len(speakers)))
    pieces, segments = [], []
    at = int(rng.uniform(0.2, 1.0) * RATE)
    pieces.append(np.zeros(at))
    previous = None
    while at < seconds * RATE or order:
        if order:
            k = order.pop(0)
        elif rng.random() < 0.3 or len(speakers) == 1:
            k = previous
        else:
            k = int(rng.choice([i for i in range(len(speakers)) if i != previous]))
        s = speakers[k]
        x = turn_audio(s, rng, rng.uniform(*turn_range))
        x = x / max(np.max(np.abs(x)), 1e-9) * peak * gains[s.name]
        if len(x) < RATE // 4:
            continue
        pieces.append(x)
        segments.append((at / RATE, (at + len(x)) / RATE, s.name))
        at += len(x)
        pause = np.zeros(int(rng.uniform(*pause_range) * RATE))
        pieces.append(pause)
        at += len(pause)
        previous = k
    speech = np.concatenate(pieces)
    noise_level = rng.uniform(*noise_range)
    return speech, segments, noise_level


def pick_real(rng, split, n, genders):
    pool = [s for s in REAL_SPLITS[split]]
    rng.shuffle(pool)
    chosen = []
    for want in genders:
        for s in pool:
            if s not in chosen and (want is None or real_gender(s) == want):
                chosen.append(s)
                break
    if len(chosen) < n:
        return None
    return [real_speaker(s) for s in chosen]


def make_conversation(split, condition, index, seed):
    """(audio, segments) of conversation `index` of a condition."""
    rng = np.random.default_rng(seed_of(seed, split, condition, index))
    n = 3 if condition.endswith("3") else 2
    turn, pause, noise_db, peak = (1.0, 6.0), (0.2, 1.5), (-70, -50), (-12, -3)
    seconds = rng.uniform(30, 180)
    if condition.startswith("real"):
        turn, seconds = (1.0, 8.0), rng.uniform(60, 180)
        if condition.startswith("real_same"):
            g = "m" if rng.random() < 0.5 else "f"
            genders = [g] * n
            speakers = pick_real(rng, split, n, genders)
            if speakers is None:  # too few voices of that class in the split
                speakers = pick_real(rng, split, n, ["f" if g == "m" else "m"] * n)
        else:
            genders = ["m", "f"] + [None] * (n - 2)
            rng.shuffle(genders)
            speakers = pick_real(rng, split, n, genders)
    else:
        if condition.startswith("hard"):
            g = "f" if rng.random() < 0.5 else "m"
            lang = str(rng.choice(LANGUAGES))
            centre = int(rng.integers(50, 75)) if g == "f" else int(rng.integers(15, 45))
            voices = []
            while len(voices) < n:
                v = espeak_voice(rng, split, g, lang, centre)
                if all(v[1] != w[1] for w in voices):
                    voices.append(v)
            pause, noise_db = (0.2, 0.5), (-50, -40)
        else:
            genders = ["m", "f"] + (["m" if rng.random() < 0.5 else "f"] if n == 3 else [])
            voices = []
            for g in genders:  # one variant is one voice: never twice in a conversation
                v = espeak_voice(rng, split, g)
                while any(v[1] == w[1] for w in voices):
                    v = espeak_voice(rng, split, g)
                voices.append(v)
        if condition.startswith(("quiet", "silent", "long")):
            seconds = rng.uniform(30, 90)
        speakers = [Speaker("%s+%s_p%d_s%d" % v, "espeak", v, None) for v in voices]
    speech, segments, noise_level = conversation(speakers, rng, seconds, turn, pause, noise_db, peak)
    if condition.startswith("long"):
        length = len(speech)
        speech = np.tile(speech, 4)
        segments = [(a + r * length / RATE, b + r * length / RATE, s) for r in range(4) for a, b, s in segments]
    if condition.startswith("quiet"):
        speech = speech * 0.1
    if not condition.startswith("silent"):
        speech = speech + noise(len(speech), rng, noise_level - (20 if condition.startswith("quiet") else 0))
    if condition.startswith("real_tel"):
        speech = channel(speech, "telephone")
    return speech, segments


def cmd_conversations(out, split, condition, count, seed, part=0, parts=1):
    folder = os.path.join(out, split, condition)
    os.makedirs(folder, exist_ok=True)
    for i in range(part, count, parts):
        name = f"{split}_{condition}_{i:03d}"
        wav = os.path.join(folder, name + ".wav")
        if os.path.exists(wav):
            continue
        speech, segments = make_conversation(split, condition, i, seed)
        write_rttm(os.path.join(folder, name + ".rttm"), name, segments)
        write_wav(wav + ".tmp", speech)
        os.replace(wav + ".tmp", wav)


def colour_normalised(words, target_db):
    """The words of one speaker filtered so that the broad colour of their
    long-term spectrum (level, tilt and curvature over log frequency,
    150 Hz - 4 kHz) matches that of `target_db`. The recordings differ by
    set-up as much as by voice; finer detail (pitch region, formants) stays."""
    x = np.log2(LTAS_FREQS[1:] / 1000.0)
    keep = (LTAS_FREQS[1:] >= 150) & (LTAS_FREQS[1:] <= 4000)
    difference = (target_db - ltas_db(words))[1:]
    fit = np.polyfit(x[keep], difference[keep], 2)
    correction = np.polyval(fit, np.clip(x, x[keep].min(), x[keep].max()))
    correction = np.concatenate([[correction[0]], correction])
    return [spectral_filter(w.astype(np.float64), correction, LTAS_FREQS).astype(np.float32) for w in words]


_REAL = {}


def real_speaker(name):
    """A real speaker with the broad colour of the train speakers' average."""
    if name not in _REAL:
        if "target" not in _REAL:
            _REAL["target"] = np.mean([ltas_db(real_words(s)) for s in COLOUR_VOICES], axis=0)
        _REAL[name] = Speaker(name, "real", colour_normalised(real_words(name), _REAL["target"]),
                              REAL_GENDER[name])
    return _REAL[name]


LTAS_FREQS = np.concatenate([[0.0], 100 * 2 ** (np.arange(0, 19) / 3.0)])  # 0, 100 Hz .. 6.4 kHz


def ltas_db(words):
    total = np.zeros(257)
    for w in words:
        for start in range(0, len(w) - 512, 256):
            total += np.abs(np.fft.rfft(w[start:start + 512] * np.hanning(512))) ** 2
    f = np.fft.rfftfreq(512, 1.0 / RATE)
    out = []
    for c in LTAS_FREQS:
        lo, hi = (0, 100) if c == 0 else (c / 2 ** (1 / 6), c * 2 ** (1 / 6))
        sel = (f >= lo) & (f < hi)
        out.append(10 * np.log10(total[sel].mean() + 1e-20))
    out = np.array(out)
    return out - out.mean()


def cmd_streams(out, seed, part=0, parts=1):
    """Training speech: for every train speaker (real, and a set of espeak
    voices) one stream per channel of its words or utterances, with pauses
    and noise; each written with a label file."""
    os.makedirs(out, exist_ok=True)
    speakers = [real_speaker(s) for s in REAL_SPLITS["train"]]
    rng = np.random.default_rng(seed_of(seed, "espeak-train"))
    for g, variants in (("m", MALE_VARIANTS), ("f", FEMALE_VARIANTS)):
        for v in espeak_split(variants, "train"):
            voice = espeak_voice(rng, "train", g)
            voice = (voice[0], v, voice[2], voice[3])
            speakers.append(Speaker("%s+%s_p%d_s%d" % voice, "espeak", voice, g))
    speakers += [Speaker("festival-" + v, "festival", v, None) for v in FESTIVAL_VOICES]
    for v in MBROLA_VOICES:
        r = np.random.default_rng(seed_of(seed, "mbrola", v))
        voice = (v, int(r.integers(35, 66)), int(r.integers(130, 200)))
        speakers.append(Speaker("mbrola-" + v, "mbrola", voice, None))
    for k, s in enumerate(speakers):
        if k % parts != part:
            continue
        for kind in ("wide", "narrow", "telephone"):
            path = os.path.join(out, f"{k:03d}_{kind}.wav")
            if os.path.exists(path):
                continue
            r = np.random.default_rng(seed_of(seed, s.name, kind))
            seconds = {"real": 90, "festival": 60, "mbrola": 60}.get(s.kind, 40)
            speech, _, noise_level = conversation([s], r, seconds, (1.0, 6.0), (0.2, 1.0), (-70, -45), (-12, -3))
            speech = random_eq(speech, r)
            speech = speech + noise(len(speech), r, noise_level)
            speech = channel(speech, kind)
            write_wav(path + ".tmp.wav", speech)
            os.replace(path + ".tmp.wav", path)
            with open(os.path.join(out, f"{k:03d}_{kind}.txt"), "w") as f:
                f.write(f"{k} {s.kind} {s.name}\n")


def cmd_fixture(wav_path, rttm_path):
    """The committed test fixture: three voices of the test split (two low,
    one high, three languages) in under 30 s, turns of 1.5-4 s, pauses of
    0.5-1 s, noise at -60 dBFS."""
    rng = np.random.default_rng(seed_of("fixture", 2))
    voices = [("de", "m2", 25, 165), ("en-us", "robert", 50, 150), ("fr", "f2", 70, 170)]
    test_voices = espeak_split(MALE_VARIANTS, "test") + espeak_split(FEMALE_VARIANTS, "test")
    assert all(v[1] in test_voices for v in voices)
    speakers = [Speaker(v[1], "espeak", v, None) for v in voices]
    speech, segments, _ = conversation(speakers, rng, 25, (1.5, 3.5), (0.5, 1.0), (-60, -60), (-6, -3))
    speech = speech[:int(30 * RATE)]
    segments = [(a, min(b, 30.0), n) for a, b, n in segments if a < 30.0]
    speech = speech + noise(len(speech), rng, -60)
    write_wav(wav_path, speech)
    write_rttm(rttm_path, os.path.splitext(os.path.basename(wav_path))[0], segments)


def cmd_pitch():
    for split, speakers in REAL_SPLITS.items():
        for s in speakers:
            print(split, s, round(median_pitch(real_words(s))))


def main(argv):
    if argv and argv[0] in ("conversations", "streams", "fixture"):
        check_variants()
    if argv and argv[0] == "conversations" and len(argv) in (6, 8):
        cmd_conversations(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]), *map(int, argv[6:]))
    elif argv and argv[0] == "streams" and len(argv) in (3, 5):
        cmd_streams(argv[1], int(argv[2]), *map(int, argv[3:]))
    elif argv and argv[0] == "fixture" and len(argv) == 3:
        cmd_fixture(argv[1], argv[2])
    elif argv and argv[0] == "pitch":
        cmd_pitch()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
