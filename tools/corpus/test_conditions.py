"""Checks of the recording conditions (conditions.py) on signals whose levels
and spectra are known. Needs numpy; run in this folder:
/usr/bin/python3 -m unittest -v test_conditions"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conditions  # noqa: E402

RATE = 16000


def tone_with_pauses(amplitude, pause_seconds, rng, turns=4):
    """Turns of 1.5 s of a 440 Hz tone between pauses of noise at -80 dBFS."""
    t = np.arange(int(1.5 * RATE)) / RATE
    tone = amplitude * np.sin(2 * np.pi * 440 * t)
    pause = 1e-4 * rng.standard_normal(int(pause_seconds * RATE))
    return np.concatenate([pause] + [np.concatenate([tone, pause]) for _ in range(turns)])


def octave_db(x, low):
    """Power of x in the octave from `low` Hz, in dB."""
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    return 10 * np.log10(np.sum(spectrum[(f >= low) & (f < 2 * low)]))


class ActiveLevel(unittest.TestCase):
    def test_the_level_while_speaking_whatever_the_pauses(self):
        rng = np.random.default_rng(1)
        sine_db = 20 * np.log10(0.3 / np.sqrt(2))
        for pause in (0.3, 3.0, 20.0):
            x = tone_with_pauses(0.3, pause, rng)
            self.assertAlmostEqual(conditions.active_level_db(x, RATE), sine_db, delta=0.1, msg=f"pause {pause}")
            self.assertAlmostEqual(conditions.active_level_db(x[::2], RATE // 2), sine_db, delta=0.1)
        self.assertLess(conditions.rms_db(tone_with_pauses(0.3, 20.0, rng)), sine_db - 10)

    def test_silence_has_no_level(self):
        self.assertEqual(conditions.active_level_db(np.zeros(RATE), RATE), -np.inf)
        self.assertEqual(conditions.active_level_db(np.zeros(10), RATE), -np.inf)


class Mixing(unittest.TestCase):
    def test_noise_lies_the_asked_distance_below_the_speech(self):
        rng = np.random.default_rng(2)
        speech = tone_with_pauses(0.5, 1.0, rng)
        speech_db = conditions.active_level_db(speech, RATE)
        for kind in conditions.STEADY_KINDS:
            for below in (30.0, 10.0, 5.0):
                # The noise is longer than the speech: only what is mixed counts.
                noise = conditions.coloured_noise(kind, 2 * len(speech), rng, RATE)
                noise[len(speech):] *= 10
                mixed = conditions.add_below(speech, noise, speech_db, below)
                self.assertEqual(len(mixed), len(speech))
                self.assertAlmostEqual(speech_db - conditions.rms_db(mixed - speech), below, delta=0.1,
                                       msg=f"{kind} {below}")

    def test_gain_is_exact(self):
        x = np.random.default_rng(3).standard_normal(RATE) * 0.1
        for db in (-10.0, -20.0, -30.0, 6.0):
            self.assertAlmostEqual(conditions.rms_db(conditions.gain(x, db)) - conditions.rms_db(x), db, places=9)
        self.assertAlmostEqual(conditions.rms_db(conditions.scaled_to(x, -37.5)), -37.5, places=9)

    def test_dc_offset_and_hard_clipping(self):
        x = 0.5 * np.sin(2 * np.pi * 440 * np.arange(RATE) / RATE)
        self.assertAlmostEqual(float(np.mean(conditions.dc_offset(x, 0.02))), 0.02, places=6)
        clipped = conditions.hard_clip(x, 12.0)
        self.assertEqual(float(np.max(np.abs(clipped))), 1.0)
        small = np.abs(x) * 10 ** 0.6 < 1.0
        np.testing.assert_allclose(clipped[small], conditions.gain(x, 12.0)[small])
        self.assertGreater(np.mean(np.abs(clipped) == 1.0), 0.5)


class SteadyNoise(unittest.TestCase):
    def test_colours_have_their_slope_per_octave(self):
        # Power per octave: white rises 3 dB an octave, pink is flat, brown
        # falls 3 dB; nothing below 20 Hz but in white.
        slopes = {"white": 3.0, "pink": 0.0, "brown": -3.0}
        for kind, slope in slopes.items():
            x = conditions.coloured_noise(kind, 20 * RATE, np.random.default_rng(4), RATE)
            self.assertAlmostEqual(conditions.rms_db(x), 0.0, places=9)
            bands = [octave_db(x, low) for low in (125, 250, 500, 1000, 2000, 4000)]
            for a, b in zip(bands, bands[1:]):
                self.assertAlmostEqual(b - a, slope, delta=0.5, msg=kind)
            if kind != "white":
                spectrum = np.abs(np.fft.rfft(x)) ** 2
                f = np.fft.rfftfreq(len(x), 1.0 / RATE)
                self.assertLess(np.sum(spectrum[f < 19]), 1e-6 * np.sum(spectrum))

    def test_the_same_seed_gives_the_same_noise(self):
        for kind in conditions.STEADY_KINDS:
            a = conditions.coloured_noise(kind, 12345, np.random.default_rng(5), RATE)
            b = conditions.coloured_noise(kind, 12345, np.random.default_rng(5), RATE)
            c = conditions.coloured_noise(kind, 12345, np.random.default_rng(6), RATE)
            np.testing.assert_array_equal(a, b)
            self.assertEqual(len(a), 12345)
            self.assertGreater(np.max(np.abs(a - c)), 0.1)


class Beds(unittest.TestCase):
    def test_looping_keeps_the_length_and_does_not_click(self):
        # 0.3013 s of a tone: joined as it is, every joint would jump.
        x = np.sin(2 * np.pi * 440 * np.arange(int(0.3013 * RATE)) / RATE)
        y = conditions.looped(x, 5 * RATE, np.random.default_rng(7), RATE)
        self.assertEqual(len(y), 5 * RATE)
        self.assertLess(np.max(np.abs(np.diff(y))), 1.5 * np.max(np.abs(np.diff(x))))
        np.testing.assert_array_equal(y, conditions.looped(x, 5 * RATE, np.random.default_rng(7), RATE))

    def test_babble_is_deterministic_and_sums_voices_alike(self):
        # Two voices 40 dB apart, one a 300 Hz tone, the other a 1200 Hz
        # tone: in the babble both are equally loud.
        t = np.arange(RATE // 2) / RATE
        loud = [0.5 * np.sin(2 * np.pi * 300 * t)] * 3
        quiet = [0.005 * np.sin(2 * np.pi * 1200 * t)] * 3
        a = conditions.babble([loud, quiet], 8 * RATE, np.random.default_rng(9), RATE)
        b = conditions.babble([loud, quiet], 8 * RATE, np.random.default_rng(9), RATE)
        np.testing.assert_array_equal(a, b)
        self.assertEqual(len(a), 8 * RATE)
        self.assertAlmostEqual(conditions.rms_db(a), 0.0, places=9)
        self.assertAlmostEqual(octave_db(a, 200), octave_db(a, 800), delta=1.0)


if __name__ == "__main__":
    unittest.main()
