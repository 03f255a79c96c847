#!/usr/bin/env python3
"""Conversation corpus for building and scoring the demo model.

Real speakers come from Debian packages (tools/corpus/sources.py), each
source one recording set-up; synthetic speakers are espeak-ng voice variants
at a base pitch and speed, speaking pseudo-words in one of many languages.

Conversations (16 kHz mono WAV files, 8 kHz for the narrowband and telephone
channels, with an RTTM reference beside each) follow the rules of the
evaluation: turns of 1-8 s of real speech (synthetic: 1-6 s), pauses of
0.2-1.5 s, speech peaks of -12..-3 dBFS with a per-speaker gain of +-4 dB,
white or lightly coloured noise at -70..-50 dBFS; once everyone has spoken,
the next turn is the same speaker's again with probability 0.3. Real
recordings are used as they are: no speaker's colour is changed.

Conditions:
  POOL_KINDn_CHANNEL  real voices of a pool: KIND `same` (one pitch class,
          low or high, the stand-in for one gender) or `mixed` (both), n = 2
          or 3 speakers, CHANNEL `wide` (16 kHz as recorded), `narrow` (an 8
          kHz file) or `tel` (300-3400 Hz, mu-law, an 8 kHz file). POOL is a
          held-out source (fillets, drascula: one cast per conversation),
          `ktuberling` (its seven test voices) or a leave-one-out fold of
          sources.FOLDS (its sources' voices).
  synthN, hardN (one language and pitch class, close pitches, short
          pauses, noise at -50..-40 dBFS), quietN (20 dB quieter), silentN
          (digital silence in the pauses), longN (repeated to 4x): espeak-ng
          voices of the set's split, N = 2 or 3.

Recording conditions (`conditioned`, tools/corpus/conditions.py): the
conversations of a real-voice condition again, each changed only by a
TOKEN: `gain-N` (the file N dB quieter) or KIND followed by N, noise N dB
below the active speech level, added before the channel: KIND `white`,
`pink`, `brown` (steady), `babble` (4-6 training voices: for a fold, of its
other sources), `noise` or `music` (recorded, tools/corpus/beds.py: the
test set hears the eval packages, the dev set the train ones). They go to
SET-cond/CONDITION_TOKEN. Non-speech files (`nonspeech`): 60 s of a kind
(not babble) alone at an RMS level in dBFS, with an empty RTTM, in
SET-cond/nonspeech_KIND_LEVEL.

Training streams (`streams`): for every speaker that fitting may use (every
source but the held-out ones, and not the seven ktuberling test voices), two
streams of one speaker per channel (wideband up to 7 kHz, an 8 kHz file and a
telephone channel), each with its own random EQ curve of +-4 dB, level and
noise; an RTTM file gives the turns and a .txt file the speaker. With
`conditions`, each stream also carries a random recording condition
(stream_condition: level, noise of a kind, DC offset, clipping), written
after the speaker in the .txt file; without it the streams are those the
demo model was built from.

Commands:
  make_corpus.py conversations OUT SET CONDITION COUNT SEED [PART PARTS]
  make_corpus.py conditioned OUT SET CONDITION TOKEN[,TOKEN...] COUNT SEED [PART PARTS]
  make_corpus.py nonspeech OUT SET KIND LEVEL COUNT SEED [PART PARTS]
  make_corpus.py streams OUT SEED [PART PARTS] [espeak] [conditions]
  make_corpus.py pitch                   every real speaker's pitch and class
  make_corpus.py fixture OUT.wav OUT.rttm the committed test fixture
SET is test (held-out and in-source test voices, test espeak variants) or
dev (leave-one-out folds, tune espeak variants). Everything is deterministic
for a given command line.
"""
import hashlib
import os
import subprocess
import sys

import numpy as np

import beds
import conditions
import sources

RATE = sources.RATE
CACHE = sources.CACHE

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
SYLLABLES = ["ba", "ko", "mi", "ne", "ta", "lu", "si", "po", "re", "da", "gu", "fa", "ve", "zo",
             "ra", "ni", "to", "me", "la", "su", "ki", "de", "mo", "pa", "sa", "ti", "no", "le"]
# Median pitch below which a voice is in the low class.
LOW_PITCH = 175.0
# The espeak-ng split of each corpus set.
ESPEAK_SPLIT = {"test": "test", "dev": "tune"}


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


def espeak_text(rng, seconds, speed):
    """Pseudo-words for about `seconds` of speech at `speed` words a minute."""
    words = []
    for _ in range(max(1, int(seconds * speed / 60.0 * 1.1) + 1)):
        words.append("".join(rng.choice(SYLLABLES, size=int(rng.integers(1, 4)))))
    return " ".join(words)


def espeak_utterance(voice, rng, seconds):
    """About `seconds` of pseudo-words spoken by an espeak-ng voice: the
    first `seconds` of its output at 16 kHz, trimmed, scaled to a peak of 1."""
    lang, variant, pitch, speed = voice
    wav = subprocess.run(["espeak-ng", "-v", f"{lang}+{variant}", "-p", str(pitch), "-s", str(speed),
                          "--stdout", espeak_text(rng, seconds, speed)], check=True, capture_output=True).stdout
    x = trim(sources.sox_decode(wav, ["-t", "wav"]))
    x = x[:int(seconds * RATE)]
    return x / max(np.max(np.abs(x)), 1e-9)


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


# ---------------------------------------------------------------------------
# Channels, noise and files


fast_length = conditions.fast_length


def spectral_filter(x, gains_db_at, freqs):
    """Filters x by a gain curve given at `freqs` (Hz), interpolated in dB
    (circularly, over x padded with zeros to a fast length)."""
    n = len(x)
    size = fast_length(n)
    spectrum = np.fft.rfft(x, size)
    f = np.fft.rfftfreq(size, 1.0 / RATE)
    gain = 10 ** (np.interp(f, freqs, gains_db_at) / 20)
    return np.fft.irfft(spectrum * gain, size)[:n]


def random_eq(x, rng, depth=4.0):
    freqs = np.array([0, 100, 200, 400, 800, 1600, 3200, 6400, 8000], dtype=float)
    return spectral_filter(x, rng.uniform(-depth, depth, size=len(freqs)), freqs)


def channel(x, kind):
    """The signal through a channel, at 16 kHz: `wide` unchanged, `wide7`
    flat to 7 kHz, `narrow` flat to 3.7 kHz, `tel` 300-3400 Hz with mu-law
    companding. The last two leave nothing above 3.95 kHz, so that every
    other sample makes the 8 kHz file."""
    if kind == "wide":
        return x
    if kind == "wide7":
        return spectral_filter(x, [0, 0, -80, -80], [0, 7000, 7600, 8000])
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


def write_rttm(path, name, segments):
    with open(path, "w") as f:
        for start, end, speaker in segments:
            f.write(f"SPEAKER {name} 1 {start:.3f} {end - start:.3f} <NA> <NA> {speaker} <NA> <NA>\n")


# ---------------------------------------------------------------------------
# Speakers


class Speaker:
    def __init__(self, name, kind, source, gender):
        self.name = name
        self.kind = kind      # "real" or "espeak"
        self.source = source  # list of clips, or an espeak voice
        self.gender = gender  # pitch class: "m" low, "f" high


def pitch_of(name):
    """Median pitch of a real speaker (cached beside its clips)."""
    path = os.path.join(CACHE, f"pitch_{name.replace(':', '_')}.txt") if CACHE else ""
    if path and os.path.exists(path):
        with open(path) as f:
            return float(f.read())
    pitch = sources.median_pitch(sources.clips(name)[:400])
    if path:
        with open(path + ".tmp", "w") as f:
            f.write(f"{pitch:.1f}\n")
        os.replace(path + ".tmp", path)
    return pitch


def pitch_class(name):
    return "m" if pitch_of(name) < LOW_PITCH else "f"


_REAL = {}


def real_speaker(name):
    if name not in _REAL:
        _REAL[name] = Speaker(name, "real", sources.clips(name), pitch_class(name))
    return _REAL[name]


def turn_audio(speaker, rng, seconds):
    """One turn of about `seconds` of speech: an espeak utterance, or real
    clips joined by short gaps (under 0.25 s, so a turn stays one segment)."""
    if speaker.kind == "espeak":
        return espeak_utterance(speaker.source, rng, seconds)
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


# ---------------------------------------------------------------------------
# Conversations


def pool_groups(set_name, pool):
    """The groups of speakers a conversation of a pool draws from (one group
    per conversation)."""
    if pool == "drascula":
        names = sources.speakers("drascula")
        return [[n for n in names if n.split(":")[1].startswith(cast + "-")] for cast in ("en", "es")]
    if pool == "fillets":
        return [sources.speakers("fillets")]
    if pool == "ktuberling" and set_name == "test":
        return [sources.speakers("ktuberling-test")]
    if set_name == "dev" and pool in sources.FOLDS:
        return [[n for s in sources.FOLDS[pool] for n in sources.speakers(s)]]
    raise SystemExit(f"make_corpus.py: no pool {pool} in set {set_name}")


def pick_real(rng, groups, n, same):
    """n speakers of one group: all of one pitch class, or of both."""
    options = []
    for group in groups:
        classes = {c: [s for s in group if pitch_class(s) == c] for c in ("m", "f")}
        if same:
            options += [(classes[c], None) for c in ("m", "f") if len(classes[c]) >= n]
        elif classes["m"] and classes["f"] and len(group) >= n:
            options.append((group, classes))
    if not options:
        raise SystemExit("make_corpus.py: no group holds such speakers")
    pool, classes = options[int(rng.integers(len(options)))]
    pool = list(pool)
    rng.shuffle(pool)
    if classes is None:
        chosen = pool[:n]
    else:
        chosen = [s for s in pool if pitch_class(s) == "m"][:1] + [s for s in pool if pitch_class(s) == "f"][:1]
        chosen += [s for s in pool if s not in chosen][:n - 2]
    return [real_speaker(s) for s in chosen]


def real_conversation(set_name, condition, index, seed):
    """Conversation `index` of a real-voice condition before its channel:
    (speech, speech with its noise floor, segments)."""
    rng = np.random.default_rng(seed_of(seed, set_name, condition, index))
    pool, kind, _ = condition.split("_")
    seconds = rng.uniform(60, 180)
    speakers = pick_real(rng, pool_groups(set_name, pool), int(kind[-1]), kind[:-1] == "same")
    speech, segments, noise_level = conversation(speakers, rng, seconds, (1.0, 8.0), (0.2, 1.5), (-70, -50),
                                                 (-12, -3))
    return speech, speech + noise(len(speech), rng, noise_level), segments


def through_channel(heard, chan):
    """(audio, rate) of a real-voice conversation through its channel."""
    if chan == "wide":
        return heard, RATE
    return channel(heard, "narrow" if chan == "narrow" else "tel"), 8000


def make_conversation(set_name, condition, index, seed):
    """(audio, segments, rate) of conversation `index` of a condition."""
    parts = condition.split("_")
    if len(parts) == 3:
        _, heard, segments = real_conversation(set_name, condition, index, seed)
        audio, rate = through_channel(heard, parts[2])
        return audio, segments, rate
    rng = np.random.default_rng(seed_of(seed, set_name, condition, index))
    n = 3 if condition.rstrip("_abcdefghijklmnopqrstuvwxyz").endswith("3") else 2
    split = ESPEAK_SPLIT[set_name]
    turn, pause, noise_db, peak = (1.0, 6.0), (0.2, 1.5), (-70, -50), (-12, -3)
    seconds = rng.uniform(30, 180)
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
    return speech, segments, RATE


def cmd_conversations(out, set_name, condition, count, seed, part=0, parts=1):
    folder = os.path.join(out, set_name, condition)
    os.makedirs(folder, exist_ok=True)
    for i in range(part, count, parts):
        name = f"{set_name}_{condition}_{i:03d}"
        wav = os.path.join(folder, name + ".wav")
        if os.path.exists(wav):
            continue
        speech, segments, rate = make_conversation(set_name, condition, i, seed)
        write_rttm(os.path.join(folder, name + ".rttm"), name, segments)
        sources.write_wav(wav, speech, rate)


# ---------------------------------------------------------------------------
# Recording conditions

# The kinds of noise a condition adds: steady noise, babble of training
# voices, and recorded noise and music (tools/corpus/beds.py).
NOISE_KINDS = conditions.STEADY_KINDS + ("babble",) + beds.KINDS
# The bed sources of each corpus set: the test set hears only packages that
# fitting and tuning never touched.
BED_GROUP = {"test": "eval", "dev": "train"}
NONSPEECH_SECONDS = 60


def parse_token(token):
    """(kind, dB) of a condition token: `gain-N` (the recording N dB
    quieter) or KIND followed by N (noise of a NOISE_KINDS kind N dB below
    the active speech level)."""
    kind = token.rstrip("0123456789.-")
    if kind == "gain" or (kind in NOISE_KINDS and kind != token):
        try:
            return kind, float(token[len(kind):])
        except ValueError:
            pass
    raise SystemExit(f"make_corpus.py: no recording condition {token}")


def babble_voices(set_name, pool):
    """The real voices that babble is made of: the training voices of the
    model that the set scores (for a leave-one-out fold, those of the other
    sources); never a voice of the pool itself."""
    left_out = sources.HELD_OUT + (sources.FOLDS.get(pool, []) if set_name == "dev" else [])
    return [n for s in sources.SOURCES if s not in left_out for n in sources.speakers(s)]


def noise_of(kind, n, rng, group, voices):
    """n samples of noise of a NOISE_KINDS kind at 0 dBFS RMS; babble of 4-6
    of `voices` (real speaker names), beds from the bed sources of `group`."""
    if kind in conditions.STEADY_KINDS:
        return conditions.coloured_noise(kind, n, rng, RATE)
    if kind == "babble":
        chosen = rng.choice(len(voices), size=min(int(rng.integers(4, 7)), len(voices)), replace=False)
        return conditions.babble([sources.clips(voices[i]) for i in sorted(chosen)], n, rng, RATE)
    return beds.bed(kind, group, n, rng)


def heard_under(token, speech, heard, chan, rng, set_name, pool):
    """(audio, rate) of a real-voice conversation (`speech`, and `heard`
    with its noise floor) under a condition token, through its channel:
    noise is added in the room, before the channel, below the active level
    of the conversation's speech; a level change is the recording's, after
    the channel."""
    kind, db = parse_token(token)
    if kind != "gain":
        added = noise_of(kind, len(heard), rng, BED_GROUP[set_name], babble_voices(set_name, pool))
        heard = conditions.add_below(heard, added, conditions.active_level_db(speech, RATE), db)
    audio, rate = through_channel(heard, chan)
    return (conditions.gain(audio, db) if kind == "gain" else audio), rate


def cmd_conditioned(out, set_name, condition, tokens, count, seed, part=0, parts=1):
    """The conversations of a real-voice condition under each of the
    condition tokens (a comma-separated list), in SET-cond/CONDITION_TOKEN:
    the same conversations as those of the condition itself, changed only
    by the condition, so that the two pair."""
    tokens = tokens.split(",")
    for token in tokens:
        parse_token(token)
        os.makedirs(os.path.join(out, set_name + "-cond", f"{condition}_{token}"), exist_ok=True)
    if len(condition.split("_")) != 3:
        raise SystemExit("make_corpus.py: recording conditions are for real voices only")
    pool, _, chan = condition.split("_")
    for i in range(part, count, parts):
        base = None
        for token in tokens:
            name = f"{set_name}_{condition}_{token}_{i:03d}"
            folder = os.path.join(out, set_name + "-cond", f"{condition}_{token}")
            wav = os.path.join(folder, name + ".wav")
            if os.path.exists(wav):
                continue
            if base is None:
                base = real_conversation(set_name, condition, i, seed)
            speech, heard, segments = base
            rng = np.random.default_rng(seed_of(seed, set_name, condition, i, token))
            audio, rate = heard_under(token, speech, heard, chan, rng, set_name, pool)
            write_rttm(os.path.join(folder, name + ".rttm"), name, segments)
            sources.write_wav(wav, audio, rate)


def cmd_nonspeech(out, set_name, kind, level, count, seed, part=0, parts=1):
    """Files of 60 s of noise or music alone at an RMS level of `level`
    dBFS, with an empty reference, in SET-cond/nonspeech_KIND_LEVEL: the
    steady kinds, and recorded noise and music of the set's bed sources.
    File i holds the same sound at every level."""
    if kind not in NOISE_KINDS or kind == "babble":
        raise SystemExit(f"make_corpus.py: no non-speech kind {kind}")
    folder = os.path.join(out, set_name + "-cond", f"nonspeech_{kind}_{level:g}")
    os.makedirs(folder, exist_ok=True)
    for i in range(part, count, parts):
        name = f"{set_name}_nonspeech_{kind}_{level:g}_{i:03d}"
        wav = os.path.join(folder, name + ".wav")
        if os.path.exists(wav):
            continue
        rng = np.random.default_rng(seed_of(seed, set_name, "nonspeech", kind, i))
        x = noise_of(kind, NONSPEECH_SECONDS * RATE, rng, BED_GROUP[set_name], [])
        write_rttm(os.path.join(folder, name + ".rttm"), name, [])
        sources.write_wav(wav, conditions.gain(x, level))


# ---------------------------------------------------------------------------
# Training streams

STREAM_CHANNELS = [("wide", "wide7", RATE), ("narrow", "narrow", 8000), ("tel", "tel", 8000)]
STREAMS_PER_CHANNEL = 2
STREAM_SECONDS = 45


def training_speakers(seed, with_espeak):
    """Every speaker that fitting may use: (name, source), and for the
    espeak-ng voices their voice."""
    out = []
    for source in sources.SOURCES:
        if source not in sources.HELD_OUT:
            out += [(s, source, None) for s in sources.speakers(source)]
    if with_espeak:
        rng = np.random.default_rng(seed_of(seed, "espeak-train"))
        for g, variants in (("m", MALE_VARIANTS), ("f", FEMALE_VARIANTS)):
            for v in espeak_split(variants, "train"):
                voice = espeak_voice(rng, "train", g)
                voice = (voice[0], v, voice[2], voice[3])
                out.append(("espeak:%s+%s_p%d_s%d" % voice, "espeak", voice))
    return out


def stream_condition(rng, source):
    """A random recording condition for a training stream: its speech peak
    at -45..-3 dBFS; noise of a NOISE_KINDS kind or none, all alike likely,
    5-30 dB below the active speech level (babble only for real voices, made
    of the other voices of the stream's own source, so that a source left
    out of a fold takes its voices with it; recorded noise and music of the
    train bed sources); a DC offset of up to 5 % of full scale for one
    stream in five; hard clipping 1-12 dB over full scale for one in ten."""
    kinds = [k for k in NOISE_KINDS if k != "babble" or source != "espeak"]
    kind = str(rng.choice(["none"] + kinds))
    return {"peak": rng.uniform(-45, -3), "noise": kind, "below": rng.uniform(5, 30),
            "dc": rng.uniform(-0.05, 0.05) if rng.random() < 0.2 else 0.0,
            "clip": rng.uniform(1, 12) if rng.random() < 0.1 else 0.0}


def stream_under(c, heard, speech, kind, rng, name, source):
    """A training stream through its channel `kind` under condition `c`."""
    if c["noise"] != "none":
        voices = [v for v in sources.speakers(source) if v != name] if source != "espeak" else []
        added = noise_of(c["noise"], len(heard), rng, "train", voices)
        heard = conditions.add_below(heard, added, conditions.active_level_db(speech, RATE), c["below"])
    heard = channel(heard, kind)
    heard = conditions.gain(heard, c["peak"] - 20 * np.log10(max(np.max(np.abs(speech)), 1e-9)))
    heard = conditions.dc_offset(heard, c["dc"])
    if c["clip"]:
        heard = conditions.hard_clip(heard, c["clip"] - 20 * np.log10(max(np.max(np.abs(heard)), 1e-9)))
    return heard


def cmd_streams(out, seed, part=0, parts=1, with_espeak=False, with_conditions=False):
    os.makedirs(out, exist_ok=True)
    for k, (name, source, voice) in enumerate(training_speakers(seed, with_espeak)):
        if k % parts != part:
            continue
        s = real_speaker(name) if voice is None else Speaker(name, "espeak", voice, None)
        for chan, kind, rate in STREAM_CHANNELS:
            for j in range(STREAMS_PER_CHANNEL):
                stem = f"{k:03d}_{chan}{j}"
                path = os.path.join(out, stem + ".wav")
                if os.path.exists(path):
                    continue
                r = np.random.default_rng(seed_of(seed, s.name, chan, j))
                speech, segments, noise_level = conversation([s], r, STREAM_SECONDS, (1.0, 6.0), (0.2, 1.0),
                                                             (-70, -45), (-12, -3))
                speech = random_eq(speech, r)
                heard = speech + noise(len(speech), r, noise_level)
                described = ""
                if with_conditions:
                    rc = np.random.default_rng(seed_of(seed, s.name, chan, j, "conditions"))
                    c = stream_condition(rc, source)
                    heard = stream_under(c, heard, speech, kind, rc, s.name, source)
                    described = "".join(f" {key}={value:.3f}" if isinstance(value, float) else f" {key}={value}"
                                        for key, value in c.items())
                else:
                    heard = channel(heard, kind)
                write_rttm(os.path.join(out, stem + ".rttm"), stem, segments)
                with open(os.path.join(out, stem + ".txt"), "w") as f:
                    f.write(f"{k} {source} {s.name}{described}\n")
                sources.write_wav(path, heard, rate)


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
    sources.write_wav(wav_path, speech)
    write_rttm(rttm_path, os.path.splitext(os.path.basename(wav_path))[0], segments)


def cmd_pitch():
    for source in sources.SOURCES + ["ktuberling-test"]:
        for s in sources.speakers(source):
            print(f"{s:28} {pitch_of(s):6.1f} {pitch_class(s)}", flush=True)


def main(argv):
    if argv and argv[0] in ("conversations", "streams", "fixture"):
        check_variants()
    if argv and argv[0] == "conversations" and len(argv) in (6, 8):
        cmd_conversations(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]), *map(int, argv[6:]))
    elif argv and argv[0] == "conditioned" and len(argv) in (7, 9):
        cmd_conditioned(argv[1], argv[2], argv[3], argv[4], int(argv[5]), int(argv[6]), *map(int, argv[7:]))
    elif argv and argv[0] == "nonspeech" and len(argv) in (7, 9):
        cmd_nonspeech(argv[1], argv[2], argv[3], float(argv[4]), int(argv[5]), int(argv[6]), *map(int, argv[7:]))
    elif argv and argv[0] == "streams" and len(argv) in (3, 5, 6, 7) and set(argv[5:]) <= {"espeak", "conditions"}:
        cmd_streams(argv[1], int(argv[2]), *map(int, argv[3:5]), with_espeak="espeak" in argv[5:],
                    with_conditions="conditions" in argv[5:])
    elif argv and argv[0] == "fixture" and len(argv) == 3:
        cmd_fixture(argv[1], argv[2])
    elif argv == ["pitch"]:
        cmd_pitch()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
