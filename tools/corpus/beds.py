#!/usr/bin/env python3
"""Recorded noise and instrumental music from Debian packages, for the
conditions of the conversation corpus (tools/corpus/conditions.py).

Each bed source is one package, and the sources are split by package: the
`train` ones serve fitting and tuning (the training streams and the
development conversations), the `eval` ones only the test conditions, so
that the noise and music the model is scored under come from packages that
its fitting and tuning never touched. Licences as the packages' copyright
files give them:

  openarena    openarena-data, train noise: the game's ambient loops (wind,
               fire, water, drips, bubbles, fans, machinery hum), GPL-2+
  warzone2100  warzone2100-music, train music: the original soundtrack
               (Martin Severn, GPL-2+) and the Legacy and Aftermath
               soundtracks (LupusMechanicus, CC-BY-SA-3.0+ or GPL-2+),
               instrumental
  ufoai        ufoai-sound, eval noise: the game's ambiences (wind, fire,
               water, a mine pump, night and city atmospheres, machinery,
               thunder, static), CC-BY-3.0, CC-BY-SA-3.0 or GPL-2+ by file
               (UFO_AI_LICENCES); the files that the package credits to
               OpenArena or Nexuiz are left out, since some are the same
               recordings as those of openarena
  singularity  singularity-music, eval music: Max McCracken's soundtrack of
               Endgame: Singularity, CC-BY-SA-3.0, instrumental
  wesnoth      wesnoth-1.16-music, detector music: the soundtrack of The
               Battle for Wesnoth, GPL-2+, instrumental
  hyperrogue   hyperrogue-music, detector music: the soundtrack of
               HyperRogue, GPL-2+ (the package's copyright file), instrumental

The `detector` ones serve only the training of the speech detector
(tools/corpus/train_detector.py): music of more kinds than the development
package holds, which no development conversation is mixed with, so that the
development conversations' music stays music the detector never heard.

Every file is decoded once (sox, ffmpeg for Opus) to 16 kHz mono, its DC
taken off and digital silence at its ends cut, and cached in
$ZQ_CORPUS_CACHE beside the voices' clips.

  beds.py list        every bed source's files with their length and level
  beds.py wavs DIR KIND GROUP SECONDS
                      every file of the KIND bed sources of GROUP as a 16-bit
                      WAV at -20 dBFS in DIR (at most SECONDS from its middle),
                      for `zq-make-demo-model --dump-features`
"""
import glob
import hashlib
import os
import sys
import zipfile
from typing import NamedTuple

import numpy as np

import conditions
import sources

RATE = sources.RATE
CACHE = sources.CACHE

OPENARENA = "/usr/share/games/openarena/baseoa/pak0.pk3"
WARZONE_MUSIC = "/usr/share/games/warzone2100/music"
UFO_AI = "/usr/share/games/ufoai/base/0snd.pk3"
SINGULARITY = "/usr/share/games/singularity/music"
WESNOTH_MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music"
HYPERROGUE_MUSIC = "/usr/share/hyperrogue/music"

# OpenArena's ambient loops that sound like a place: not its moans, growls,
# teleporters or one-shot effects.
OPENARENA_FILES = ["wind1", "wind2", "demonwind01", "fire1", "fire2", "firesoft", "waterfall", "drops",
                   "cf_blubber01", "cf_distant01", "fan4", "machinerydrone01", "machinerydrone02", "neonhum",
                   "monitor_02", "lava_amb_01_quiet", "tim_pump", "drone6"]
# UFO: Alien Invasion's ambiences, by licence; not the news broadcast and
# radio message (speech), the disco and jingles (music), the short sparks
# and creaks, and not the files credited to OpenArena or Nexuiz.
UFO_AI_LICENCES = {
    "arcticwind": "CC-BY-SA-3.0", "fire": "CC-BY-SA-3.0", "fire04": "CC-BY-SA-3.0", "fire05": "CC-BY-SA-3.0",
    "smallfire": "CC-BY-SA-3.0", "water01": "CC-BY-SA-3.0", "waterfontain": "CC-BY-SA-3.0",
    "wind_turbine": "CC-BY-SA-3.0", "alien-generator": "CC-BY-SA-3.0", "alien-ventilation": "CC-BY-SA-3.0",
    "alienpowermachinery1": "CC-BY-SA-3.0", "engine_alien_big": "CC-BY-SA-3.0", "thunder1": "CC-BY-SA-3.0",
    "tv_static": "CC-BY-SA-3.0", "minepump03": "CC-BY-3.0", "city_abnd_ufoai_atm": "GPL-2+",
    "ufo_night_atm": "GPL-2+", "hum2": "GPL-2+", "machine1": "GPL-2+", "steam": "GPL-2+",
}


class BedSource(NamedTuple):
    kind: str       # "noise" (recorded ambience) or "music"
    group: str      # "train" (fitting and tuning) or "eval" (scoring only)
    package: str
    licence: str
    archive: str    # the zip archive the files are in, or "" for files


BEDS = {
    "openarena": BedSource("noise", "train", "openarena-data", "GPL-2+", OPENARENA),
    "warzone2100": BedSource("music", "train", "warzone2100-music",
                             "GPL-2+; the Legacy and Aftermath soundtracks also CC-BY-SA-3.0+", ""),
    "ufoai": BedSource("noise", "eval", "ufoai-sound", "CC-BY-3.0, CC-BY-SA-3.0 or GPL-2+ by file", UFO_AI),
    "singularity": BedSource("music", "eval", "singularity-music", "CC-BY-SA-3.0", ""),
    "wesnoth": BedSource("music", "detector", "wesnoth-1.16-music", "GPL-2+", ""),
    "hyperrogue": BedSource("music", "detector", "hyperrogue-music", "GPL-2+", ""),
}
KINDS = ("noise", "music")
GROUPS = ("train", "eval", "detector")


def files(name):
    """The files of a bed source, in a fixed order."""
    if name == "openarena":
        return [f"sound/world/{f}.wav" for f in OPENARENA_FILES]
    if name == "warzone2100":
        return sorted(glob.glob(os.path.join(WARZONE_MUSIC, "**", "*.opus"), recursive=True))
    if name == "ufoai":
        return [f"sound/ambience/{f}.ogg" for f in sorted(UFO_AI_LICENCES)]
    if name == "singularity":
        return sorted(glob.glob(os.path.join(SINGULARITY, "**", "*.ogg"), recursive=True))
    if name == "wesnoth":
        return sorted(glob.glob(os.path.join(WESNOTH_MUSIC, "*.ogg")))
    if name == "hyperrogue":
        return sorted(glob.glob(os.path.join(HYPERROGUE_MUSIC, "*.ogg")))
    raise KeyError(name)


def sources_of(kind, group):
    return [name for name, b in BEDS.items() if b.kind == kind and b.group == group]


def decode(name, path):
    """One file of a bed source at 16 kHz, DC taken off, the digital silence
    (below -80 dBFS over 10 ms) at its ends cut."""
    archive = BEDS[name].archive
    if archive:
        with zipfile.ZipFile(archive) as z:
            x = sources.decode_bytes(z.read(path), os.path.splitext(path)[1])
    else:
        x = sources.decode_file(path)
    x = x - np.mean(x)
    hop = RATE // 100
    frames = len(x) // hop
    loud = np.nonzero(np.sqrt(np.mean(x[:frames * hop].reshape(frames, hop) ** 2, axis=1)) > 1e-4)[0]
    return x[loud[0] * hop:(loud[-1] + 1) * hop] if len(loud) else x[:0]


def recording(name, index):
    """File `index` of a bed source, decoded (cached): float32 at 16 kHz."""
    source = files(name)[index]
    path = ""
    if CACHE:
        key = hashlib.sha256(source.encode()).hexdigest()[:12]
        path = os.path.join(CACHE, f"bed_{name}_{key}.npy")
        if os.path.exists(path):
            return np.load(path)
    x = decode(name, source).astype(np.float32)
    if path:
        os.makedirs(CACHE, exist_ok=True)
        np.save(path + f".{os.getpid()}.tmp.npy", x)
        os.replace(path + f".{os.getpid()}.tmp.npy", path)
    return x


def bed(kind, group, n, rng):
    """n samples (16 kHz, 0 dBFS RMS) of one recording of `kind` from the
    bed sources of `group`, chosen at random and looped from a random start
    when shorter."""
    names = sources_of(kind, group)
    name = names[int(rng.integers(len(names)))]
    x = recording(name, int(rng.integers(len(files(name))))).astype(np.float64)
    return conditions.scaled_to(conditions.looped(x, n, rng, RATE), 0.0)


def cmd_list():
    for name, b in BEDS.items():
        for i, path in enumerate(files(name)):
            x = recording(name, i)
            print(f"{name:12} {b.kind:5} {b.group:5} {len(x) / RATE:7.1f} s {conditions.rms_db(x):6.1f} dBFS  "
                  f"{os.path.basename(path)}", flush=True)


def cmd_wavs(folder, kind, group, seconds):
    os.makedirs(folder, exist_ok=True)
    for name in sources_of(kind, group):
        for i in range(len(files(name))):
            x = recording(name, i).astype(np.float64)
            n = min(len(x), int(seconds * RATE))
            x = x[(len(x) - n) // 2:][:n]
            if not n or not np.any(x):
                continue
            sources.write_wav(os.path.join(folder, f"{name}_{i:03d}.wav"), conditions.scaled_to(x, -20.0))


def main(argv):
    if argv == ["list"]:
        cmd_list()
        return 0
    if len(argv) == 5 and argv[0] == "wavs" and argv[2] in KINDS and argv[3] in GROUPS:
        cmd_wavs(argv[1], argv[2], argv[3], float(argv[4]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
