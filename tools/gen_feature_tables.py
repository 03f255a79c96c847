#!/usr/bin/env python3
"""Writes src/engine/features/feature_tables.cpp, the constant tables of the feature
front end.

Every formula is evaluated exactly (decimal arithmetic at 60 significant
digits), rounded to 7 decimal places, and the 7-decimal value is then rounded
once to the nearest float32 (ties to even). Floats are written as hexadecimal
literals so that the compiler stores exactly the chosen float32; the 7-decimal
value follows each in a comment. The script refuses to run if any value lies
within 1e-40 of a rounding tie, so the result never depends on how ties break.

Usage: tools/gen_feature_tables.py [output path]
"""
import decimal
import os
import sys
from decimal import Decimal
from fractions import Fraction

decimal.getcontext().prec = 60
SEVEN = Decimal("1e-7")
TIE_GUARD = Decimal("1e-40")

MEL_EDGES = [0, 1, 3, 5, 6, 8, 10, 12, 14, 17, 19, 22, 25, 28, 31, 34, 38, 41, 45, 50, 54, 59,
             64, 70, 76, 82, 89, 96, 103, 111, 120, 129, 138, 148, 159, 171, 183, 196, 210, 225,
             240, 257]


def pi():
    """pi to the context precision (the recipe of the decimal module docs)."""
    decimal.getcontext().prec += 2
    three = Decimal(3)
    lasts, t, s, n, na, d, da = 0, three, 3, 1, 0, 0, 24
    while s != lasts:
        lasts = s
        n, na = n + na, na + 8
        d, da = d + da, da + 32
        t = (t * n) / d
        s += t
    decimal.getcontext().prec -= 2
    return +s


PI = pi()


def taylor(x, first_term, first_k):
    """Sum of the alternating series x^k/k! from k = first_k in steps of 2."""
    decimal.getcontext().prec += 10
    term, total, k = first_term, first_term, first_k
    while True:
        term = -term * x * x / ((k + 1) * (k + 2))
        k += 2
        if abs(term) < Decimal("1e-75"):
            break
        total += term
    decimal.getcontext().prec -= 10
    return +total


def reduce_angle(x):
    two_pi = 2 * PI
    while x > PI:
        x -= two_pi
    while x < -PI:
        x += two_pi
    return x


def sin(x):
    x = reduce_angle(x)
    return taylor(x, x, 1)


def cos(x):
    x = reduce_angle(x)
    return taylor(x, Decimal(1), 0)


def round_decimal(value, step):
    """Rounds half away from zero, refusing values that sit on a tie."""
    down = (value / step).to_integral_value(rounding=decimal.ROUND_FLOOR)
    remainder = value / step - down
    if abs(remainder - Decimal("0.5")) < TIE_GUARD / step:
        raise SystemExit(f"value {value} lies on a rounding tie")
    return value.quantize(step, rounding=decimal.ROUND_HALF_UP)


def nearest_float32(value):
    """The float32 nearest to `value` (a Decimal), ties to an even mantissa."""
    exact = Fraction(value)
    if exact == 0:
        return 0.0
    sign = -1 if exact < 0 else 1
    magnitude = abs(exact)
    exponent = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** exponent > magnitude:
        exponent -= 1
    assert exponent > -126, "subnormal values are not expected"
    scaled = magnitude / Fraction(2) ** (exponent - 23)
    mantissa = int(scaled)
    rest = scaled - mantissa
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and mantissa % 2 == 1):
        mantissa += 1
    return sign * float(Fraction(mantissa) * Fraction(2) ** (exponent - 23))


def float_literal(value):
    if value == 0:
        return "0.0f"
    text = value.hex()  # e.g. 0x1.3d0e560000000p-15
    mantissa, exponent = text.split("p")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0").rstrip(".")
    return f"{mantissa}p{exponent}f"


def float_table(name, values, comment, per_line=3):
    lines = [f"// {line}" for line in comment] + [f"const float {name}[{len(values)}] = {{"]
    row = []
    for seven in values:
        text = "0" if seven == 0 else format(seven, "f")
        row.append(f"{float_literal(nearest_float32(seven))} /* {text} */")
        if len(row) == per_line:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return "\n".join(lines)


def int16_table(name, values, comment, per_line=12):
    lines = [f"// {line}" for line in comment] + [f"const int16_t {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def seven_decimals(value):
    return round_decimal(value, SEVEN)


def hann():
    return [seven_decimals(Decimal("0.5") - Decimal("0.5") * cos(2 * PI * n / 511)) for n in range(256)]


def sine():
    return [seven_decimals(sin(2 * PI * j / 512)) for j in range(384)]


def rise_slopes():
    return [seven_decimals(Decimal(1) / (MEL_EDGES[i + 1] - MEL_EDGES[i])) for i in range(40)]


def fall_slopes():
    return [seven_decimals(Decimal(1) / (MEL_EDGES[i + 2] - MEL_EDGES[i + 1])) for i in range(40)]


def bitrev():
    return [2 * int(f"{s:08b}"[::-1], 2) for s in range(256)]


def log10_table():
    out = []
    for k in range(512, 1025):
        value = Decimal(1024) * (Decimal(k) / Decimal(2048)).log10()
        out.append(int(round_decimal(value, Decimal(1))))
    return out


HEADER = """\
// Constant tables of the feature front end.
// GENERATED by tools/gen_feature_tables.py -- do not edit by hand; rerun the
// script instead. A float table entry is its formula's exact value rounded to
// 7 decimal places (half away from zero; no entry lies on a tie), then rounded
// once to the nearest float32. The 7-decimal value follows each entry.
#include "engine/features/feature_tables.h"
"""


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "engine", "feature_tables.cpp")
    parts = [
        HEADER,
        float_table("zq_hann_table", hann(),
                    ["w[n] = 0.5 - 0.5*cos(2*pi*n/511), n = 0..255: the first half of the",
                     "symmetric 512-point Hann window; w[511 - n] = w[n]."]),
        int16_table("zq_mel_edges", MEL_EDGES,
                    ["Bin edges of the 40 triangular mel bands: band i rises over",
                     "edges[i]..edges[i+1] and falls over edges[i+1]..edges[i+2]."]),
        float_table("zq_mel_rise_slopes", rise_slopes(),
                    ["rise[i] = 1/(edges[i+1] - edges[i])."]),
        float_table("zq_mel_fall_slopes", fall_slopes(),
                    ["fall[i] = 1/(edges[i+2] - edges[i+1])."]),
        int16_table("zq_fft_bitrev_table", bitrev(),
                    ["entry s = 2*rev8(s), rev8 reversing the 8 bits of s: the float offset of",
                     "the complex slot (real, imaginary interleaved) that receives input pair s."]),
        float_table("zq_fft_sine_table", sine(),
                    ["S[j] = sin(2*pi*j/512), j = 0..383; cos(2*pi*j/512) is S[j + 128]."]),
        int16_table("zq_log10_table", log10_table(),
                    ["T[k - 512] = round(1024*log10(k/2048)), k = 512..1024 (exact, no ties)."]),
    ]
    with open(path, "w", encoding="ascii") as out:
        out.write("\n\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
