#!/usr/bin/env python3
"""Writes the colour scales shipped with Kestrel (the *.sca files beside this
script). Run it from anywhere; it overwrites the files.

"Uniform" is a perceptually uniform scale: lightness rises linearly in the
OKLab colour space while the hue turns from violet over blue and teal to
yellow, with the chroma reduced where a colour would leave the sRGB gamut.
"Heat" is built the same way from black over red and orange to white.

File format: one line "%f   %d   %d" per point (position, spare, colour as
0x00BBGGRR in decimal), then the optional settings lines; lines end in CR LF.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def colorref(r, g, b):
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16


def oklab_to_linear_srgb(L, a, b):
    l_ = L + 0.3963377774 * a + 0.2158037573 * b
    m_ = L - 0.1055613458 * a - 0.0638541728 * b
    s_ = L - 0.0894841775 * a - 1.2914855480 * b
    l, m, s = l_ ** 3, m_ ** 3, s_ ** 3
    return (4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)


def encode(c):
    c = min(max(c, 0.0), 1.0)
    v = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return int(round(v * 255))


def in_gamut(rgb):
    return all(-1e-4 <= c <= 1 + 1e-4 for c in rgb)


def lch_color(L, C, h_deg):
    """sRGB colour of OKLCh (L, C, h); C is reduced until it fits the gamut."""
    h = math.radians(h_deg)
    lo, hi = 0.0, C
    rgb = oklab_to_linear_srgb(L, C * math.cos(h), C * math.sin(h))
    if not in_gamut(rgb):
        for _ in range(40):
            mid = (lo + hi) / 2
            if in_gamut(oklab_to_linear_srgb(L, mid * math.cos(h), mid * math.sin(h))):
                lo = mid
            else:
                hi = mid
        rgb = oklab_to_linear_srgb(L, lo * math.cos(h), lo * math.sin(h))
    return colorref(*(encode(c) for c in rgb))


def sampled(fn, count):
    return [(i / (count - 1), fn(i / (count - 1))) for i in range(count)]


def uniform(t):
    L = 0.27 + 0.66 * t
    C = 0.14 - 0.24 * t + 0.28 * t * t
    h = 310.0 - 207.0 * t
    return lch_color(L, C, h)


def heat(t):
    L = 0.12 + 0.88 * t
    C = 0.20 * math.sin(math.pi * min(t / 0.9, 1.0)) + 0.02
    h = 25.0 + 85.0 * t
    return lch_color(L, C, h)


def write(name, points, settings=()):
    lines = ["%f   %d   %d" % (pos, 0, col) for pos, col in points]
    lines += ["%s %s" % kv for kv in settings]
    with open(os.path.join(HERE, name + ".sca"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


write("Default", [(0.0, 16777215), (1.0, 0)])
write("NegPos", [(0.0, 16711680), (0.5, 16777215), (1.0, 255)],
      [("MinVal:", "%f" % -10.0), ("MinCol:", "16776960"), ("MaxVal:", "%f" % 10.0), ("MaxCol:", "65535")])
write("Gray", [(0.0, 0), (1.0, 16777215)])
write("Uniform", sampled(uniform, 33))
write("Heat", sampled(heat, 17))
write("Rainbow", [(0.0, colorref(0, 0, 143)), (0.125, colorref(0, 0, 255)), (0.375, colorref(0, 255, 255)),
                  (0.625, colorref(255, 255, 0)), (0.875, colorref(255, 0, 0)), (1.0, colorref(128, 0, 0))])
