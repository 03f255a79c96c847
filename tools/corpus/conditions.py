#!/usr/bin/env python3
"""Recording conditions for the conversation corpus: level, additive noise at
a given distance below the speech, DC offset and hard clipping, applied to a
float signal (full scale +-1) at 16 or 8 kHz. Whatever is random comes from
the numpy Generator the caller passes, so a condition is repeated exactly
from its seed.

Levels are in dB relative to full scale (dBFS): the RMS of a signal against
an RMS of 1, so that a full-scale square wave is 0 dBFS and a full-scale
sine -3 dBFS.

The noise to mix comes in as an array: steady noise from coloured_noise,
babble from babble (clips of voices that the caller picks), recorded noise
and music from tools/corpus/beds.py.
"""
import numpy as np

# Active speech level: frames of 30 ms, and the margin of ITU-T P.56 between
# the active level and the threshold of activity.
FRAME_SECONDS = 0.03
ACTIVITY_MARGIN_DB = 15.9
# Steady noise kinds that coloured_noise makes; below this frequency pink and
# brown noise have nothing (their power would otherwise grow without bound
# towards 0 Hz).
STEADY_KINDS = ("white", "pink", "brown")
LOWEST_HZ = 20.0


def rms_db(x):
    """The RMS level of x in dBFS (-inf for digital silence)."""
    p = float(np.mean(np.square(x, dtype=np.float64))) if len(x) else 0.0
    return 10 * np.log10(p) if p > 0 else -np.inf


def active_level_db(x, rate):
    """The active speech level of x in dBFS, roughly as ITU-T P.56 measures
    it: the mean power over the time that speech is active, so that pauses
    and the noise between turns do not lower it, however long they are.

    x is cut into 30 ms frames. The frames are ranked loudest first, and the
    active frames are the loudest ones down to the last frame whose power
    still lies within 15.9 dB (P.56's margin) of the mean power of the
    frames ranked above it and itself; the level is that mean. Frames of
    digital silence never count. P.56 follows an envelope with a hangover
    instead of whole frames; on speech with pauses the two differ by a
    fraction of a dB."""
    n = int(round(FRAME_SECONDS * rate))
    frames = len(x) // n
    if frames == 0:
        return -np.inf
    power = np.mean(np.square(x[:frames * n].reshape(frames, n), dtype=np.float64), axis=1)
    power = np.sort(power[power > 0])[::-1]
    if len(power) == 0:
        return -np.inf
    mean = np.cumsum(power) / np.arange(1, len(power) + 1)
    active = np.nonzero(mean <= power * 10 ** (ACTIVITY_MARGIN_DB / 10))[0]
    return 10 * np.log10(mean[active[-1]])


def gain(x, db):
    """x louder by `db` dB (quieter when negative)."""
    return x * 10 ** (db / 20)


def scaled_to(x, level_db):
    """x scaled so that its RMS is `level_db` dBFS."""
    return gain(x, level_db - rms_db(x))


def add_below(x, noise, speech_db, below_db):
    """x plus `noise` scaled so that the noise's RMS over its whole length lies
    `below_db` dB below the speech level `speech_db` (the signal-to-noise
    ratio, as the active speech level over the noise's level)."""
    return x + scaled_to(noise[:len(x)], speech_db - below_db)


def dc_offset(x, fraction):
    """x shifted by `fraction` of full scale."""
    return x + fraction


def hard_clip(x, gain_db):
    """x louder by `gain_db` dB, then cut at full scale."""
    return np.clip(gain(x, gain_db), -1.0, 1.0)


def fast_length(n):
    """The smallest length from n on whose only prime factors are 2, 3 and 5
    (a fast FFT length)."""
    best = 1 << max(0, (n - 1).bit_length())
    p5 = 1
    while p5 < best:
        p35 = p5
        while p35 < best:
            m = p35
            while m < n:
                m *= 2
            best = min(best, m)
            p35 *= 3
        p5 *= 5
    return best


def coloured_noise(kind, n, rng, rate):
    """n samples of steady Gaussian noise at 0 dBFS RMS: `white` (flat),
    `pink` (power falling by 3 dB an octave) or `brown` (6 dB an octave),
    the last two with nothing below 20 Hz (made over a fast FFT length from
    n on, and cut to n)."""
    if kind not in STEADY_KINDS:
        raise ValueError(f"no steady noise kind {kind}")
    if kind == "white":
        return scaled_to(rng.standard_normal(n), 0.0)
    size = fast_length(n)
    spectrum = np.fft.rfft(rng.standard_normal(size))
    f = np.fft.rfftfreq(size, 1.0 / rate)
    amplitude = np.zeros(len(f))
    keep = f >= LOWEST_HZ
    amplitude[keep] = f[keep] ** (-0.5 if kind == "pink" else -1.0)
    return scaled_to(np.fft.irfft(spectrum * amplitude, size)[:n], 0.0)


def looped(x, n, rng, rate, fade_seconds=0.02):
    """n samples of x from a random start, x repeated from its beginning
    when it runs out, with a linear crossfade of `fade_seconds` at each
    joint so that no joint clicks."""
    fade = min(int(fade_seconds * rate), len(x) // 4)
    at = int(rng.integers(len(x)))
    out = [x[at:]]
    total = len(x) - at
    ramp = np.linspace(0.0, 1.0, fade, endpoint=False) if fade else np.zeros(0)
    while total < n:
        tail = out[-1]
        if fade and len(tail) >= fade:
            joint = tail[-fade:] * (1 - ramp) + x[:fade] * ramp
            out[-1] = tail[:-fade]
            out += [joint, x[fade:]]
            total += len(x) - fade
        else:
            out.append(x)
            total += len(x)
    return np.concatenate(out)[:n]


def babble(voices, n, rng, rate):
    """Babble of several voices at 0 dBFS RMS: `voices` is a list of voices,
    each a list of its clips; each voice talks on without pauses (its clips
    in random order, 50-200 ms apart, each at -3..0 dB, from a random point
    of the first), every voice is brought to the same active level, and the
    voices are summed."""
    total = np.zeros(n)
    for clips in voices:
        parts, length = [], 0
        while length < n:
            clip = clips[int(rng.integers(len(clips)))] * 10 ** (rng.uniform(-3, 0) / 20)
            if not parts:
                clip = clip[int(rng.integers(len(clip))):]
            parts += [clip, np.zeros(int(rng.uniform(0.05, 0.2) * rate))]
            length += len(parts[-2]) + len(parts[-1])
        talk = np.concatenate(parts)[:n]
        total += gain(talk, -active_level_db(talk, rate))
    return scaled_to(total, 0.0)
