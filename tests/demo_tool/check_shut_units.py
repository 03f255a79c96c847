#!/usr/bin/env python3
"""Shut units only ever shut the speech gate: a detector that hears speech
everywhere leaves the model's layer-1 outputs bit for bit as without it; one
that hears none shuts the gate, so that a band-shape unit's average stays
at zero however loud the speech; and a logit weight of -1, which the shut
units would read as 127/128, is refused.

Usage: check_shut_units.py ZQ_MAKE_DEMO_MODEL FIXTURES_DIR AUDIO WORK_DIR"""
import os
import struct
import subprocess
import sys


def hidden(tool, work, name, args, audio):
    path = os.path.join(work, f"shut_{name}.bin")
    subprocess.run([tool] + args + ["--dump-hidden", path, audio], check=True)
    with open(path, "rb") as f:
        data = f.read()
    frames, width = struct.unpack_from("<ii", data)
    values = struct.unpack_from(f"<{frames * width}f", data, 8)
    return [values[t * width:(t + 1) * width] for t in range(frames)]


def main(argv):
    tool, fixtures, audio, work = argv
    design = ["--floor-units", "8", "--constants", "18", "--hangover-units", "2",
              "--units", os.path.join(fixtures, "one_unit.txt")]
    speech = ["--detector", os.path.join(fixtures, "always_speech.txt")]
    silence = ["--detector", os.path.join(fixtures, "always_silence.txt")]
    failures = []
    plain = hidden(tool, work, "plain", design, audio)
    # The unit's average moves with the speech when nothing shuts the gate.
    if max(abs(row[1]) for row in plain) < 0.2:
        failures.append("without a detector the unit's average stays near zero: the fixture shows nothing")
    for units in ("8", "32"):
        if hidden(tool, work, "speech" + units, design + speech + ["--shut-units", units], audio) != plain:
            failures.append(f"{units} shut units change the outputs where the detector hears speech")
    shut = hidden(tool, work, "silence", design + silence + ["--shut-units", "32"], audio)
    # After the first second (the averages start from the reference state).
    loudest = max(abs(row[1]) for row in shut[100:])
    if loudest > 0.05:
        failures.append(f"32 shut units leave the gate open where the detector hears no speech: {loudest}")
    minus_one = os.path.join(work, "shut_minus_one.txt")
    with open(os.path.join(fixtures, "always_silence.txt")) as f:
        lines = f.read().splitlines()
    lines[-1] = "-12.0 -1.0"
    with open(minus_one, "w") as f:
        f.write("\n".join(lines) + "\n")
    refused = subprocess.run([tool] + design + ["--detector", minus_one, "--shut-units", "8", "--write",
                                                os.path.join(work, "shut_minus_one.zq")],
                             capture_output=True, text=True)
    if refused.returncode != 2 or "logit weights above -1" not in refused.stderr:
        failures.append(f"a logit weight of -1 is not refused: {refused.returncode} {refused.stderr!r}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
