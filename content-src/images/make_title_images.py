#!/usr/bin/env python3
"""Paints the title scene's pictures as PNG files beside this script: six layers of a desert at
sundown (sky, far mesas, a town with its derricks, two dune rows, a rocky front), four drifting strips
(mist and blown sand) and two ray fans. Deterministic: the same files on every run.

    python3 content-src/images/make_title_images.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
LW, LH = 420, 168          # a layer: the 1400 x 560 design picture at 0.3
SW, SH = 307, 64           # a strip: 1024 / 1400 of a layer's width
RS = 160                   # a ray fan, square
SUN = (0.6 * LW, 0.5 * LH)

BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def write_png(name, w, h, pixels):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixels[y * w + x])
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def hash01(i, seed):
    n = (i * 374761393 + seed * 668265263) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65535.0


def noise1(x, seed):
    i = math.floor(x)
    f = x - i
    f = f * f * (3 - 2 * f)
    return hash01(i, seed) * (1 - f) + hash01(i + 1, seed) * f


def ridge(x, seed, scale, octaves=4):
    v, amp, tot = 0.0, 1.0, 0.0
    for o in range(octaves):
        v += amp * noise1(x / scale * (2 ** o), seed + o * 17)
        tot += amp
        amp *= 0.5
    return v / tot


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def quant(c, x, y, steps=12.0):
    d = (BAYER[y & 3][x & 3] + 0.5) / 16.0 - 0.5
    return tuple(max(0, min(255, int(round((c[i] / 255.0 * steps + d)) * 255.0 / steps))) for i in range(3))


def rgba(c, a, x, y):
    return bytes(quant(c, x, y) + (a,))


def sky():
    top, mid, low, glow = (52, 44, 92), (158, 88, 104), (242, 150, 78), (255, 226, 150)
    px = []
    for y in range(LH):
        for x in range(LW):
            t = y / (LH - 1)
            c = mix(top, mid, min(t / 0.35, 1)) if t < 0.35 else mix(mid, low, min((t - 0.35) / 0.3, 1))
            d = math.hypot((x - SUN[0]) / LH, (y - SUN[1]) / LH)
            c = mix(c, glow, max(0.0, 1 - d / 0.55) ** 2 * 0.8)
            if d < 0.075:
                c = (255, 240, 196)
            elif d < 0.085:
                c = mix(c, (255, 236, 180), 0.6)
            px.append(rgba(c, 255, x, y))
    return px


def skyline(height_of, colour, top_shade, haze, seed, extra=None):
    px = []
    for y in range(LH):
        for x in range(LW):
            h = height_of(x)
            if extra:
                h = min(h, extra(x, y, h))
            if y < h:
                px.append(bytes((0, 0, 0, 0)))
                continue
            depth = min((y - h) / 26.0, 1.0)
            c = mix(top_shade, colour, depth)
            c = mix(c, haze, 0.15 * noise1(x / 9.0 + y / 5.0, seed))
            px.append(rgba(c, 255, x, y))
    return px


def far():
    def h(x):
        base = 0.50 * LH + 10 * ridge(x, 3, 60)
        mesa = ridge(x, 9, 90)
        if mesa > 0.58:
            base -= 16 + 6 * ridge(x, 11, 8, 2)
        return base
    return skyline(h, (150, 86, 98), (196, 120, 112), (230, 160, 130), 5)


def town():
    buildings = [(0.30, 0.07, 12), (0.38, 0.05, 18), (0.44, 0.06, 10), (0.71, 0.05, 14), (0.77, 0.08, 9),
                 (0.86, 0.04, 16), (0.15, 0.05, 8)]
    derricks = [(0.52, 34), (0.58, 26), (0.93, 30), (0.08, 22)]
    def h(x):
        ground = 0.60 * LH + 4 * ridge(x, 21, 50)
        top = ground
        for cx, w, bh in buildings:
            if abs(x / LW - cx) < w / 2:
                top = min(top, ground - bh - (3 if int(x) % 7 == 0 else 0))
        return top
    def extra(x, y, h):
        best = h
        for cx, dh in derricks:
            ground = 0.60 * LH
            dx = x - cx * LW
            half = max(0.5, 5 * (y - (ground - dh)) / dh)
            if ground - dh <= y and abs(dx) <= half and (abs(abs(dx) - half) < 1.2 or int(y) % 6 == 0):
                best = min(best, y)
        # a water tower on the left
        tx, ty = 0.24 * LW, 0.60 * LH - 22
        if abs(x - tx) < 6 and ty <= y < ty + 8:
            best = min(best, y)
        if (abs(x - tx + 4) < 0.8 or abs(x - tx - 4) < 0.8) and y >= ty + 8:
            best = min(best, y)
        return best
    return skyline(h, (92, 52, 58), (124, 70, 66), (160, 96, 80), 23, extra)


def dunes(level, amp, scale, seed, colour, crest):
    def h(x):
        return level * LH - amp * ridge(x, seed, scale)
    px = []
    for y in range(LH):
        for x in range(LW):
            hy = h(x)
            if y < hy:
                px.append(bytes((0, 0, 0, 0)))
                continue
            slope = h(x + 1) - hy
            lit = 0.5 + max(-0.5, min(0.5, -slope * 1.5))
            depth = min((y - hy) / 40.0, 1.0)
            c = mix(mix(colour, crest, lit * (1 - depth)), tuple(v * 0.8 for v in colour), depth * 0.5)
            ripple = math.sin(x / 3.0 + y * 0.9 + 3 * ridge(x, seed + 5, 30)) > 0.85
            if ripple and depth > 0.15:
                c = mix(c, crest, 0.25)
            px.append(rgba(c, 255, x, y))
    return px


def front():
    px = []
    rocks = [(0.12, 0.90, 26, 14), (0.80, 0.93, 34, 16), (0.95, 0.86, 18, 12), (0.40, 0.99, 22, 8)]
    for y in range(LH):
        for x in range(LW):
            hy = 0.84 * LH - 10 * ridge(x, 41, 70)
            rock = None
            for rx, ry, rw, rh in rocks:
                dx, dy = (x - rx * LW) / rw, (y - ry * LH) / rh
                if dx * dx + dy * dy * (1.6 if dy < 0 else 0.6) < 1 + 0.25 * noise1(x / 3.0, 7):
                    rock = (dx, dy)
            if rock is None and y < hy:
                px.append(bytes((0, 0, 0, 0)))
                continue
            if rock is not None:
                lit = 0.5 - rock[0] * 0.35 - rock[1] * 0.35
                c = mix((58, 34, 32), (146, 88, 62), max(0, min(1, lit)))
            else:
                c = mix((150, 84, 44), (96, 52, 34), min((y - hy) / 30.0, 1.0))
                if noise1(x / 2.0 + y * 7.0, 44) > 0.8:
                    c = mix(c, (190, 120, 70), 0.5)
            px.append(rgba(c, 255, x, y))
    return px


def strip(seed, colour, streaky, alpha_max):
    px = []
    for y in range(SH):
        for x in range(SW):
            v = (y + 0.5) / SH
            band = math.sin(math.pi * v) ** 2
            if streaky:
                # streaks of blown sand, wrapping across the strip's width
                line = noise1(y * 1.7, seed)
                k = 0.5 + 0.5 * math.sin(2 * math.pi * (x / SW * 3 + line * 5))
                a = band * (k ** 6) * (0.4 + 0.6 * line)
            else:
                k = 0.5 + 0.5 * math.sin(2 * math.pi * x / SW * 2 + 3 * noise1(y / 8.0, seed))
                a = band * (0.55 + 0.45 * k)
            a = max(0.0, min(1.0, a)) * alpha_max
            d = (BAYER[y & 3][x & 3] + 0.5) / 16.0
            alpha = int(round(a * 255 / 32 + d - 0.5)) * 32
            px.append(bytes(colour + (max(0, min(255, alpha)),)))
    return px


def fan(count, width, colour, seed):
    px = []
    c = RS / 2.0
    for y in range(RS):
        for x in range(RS):
            dx, dy = x + 0.5 - c, y + 0.5 - c
            r = math.hypot(dx, dy) / c
            ang = (math.atan2(dy, dx) / (2 * math.pi)) % 1.0
            k = (ang * count) % 1.0
            ray = max(0.0, 1 - abs(k - 0.5) / (width / 2)) if abs(k - 0.5) < width / 2 else 0.0
            ray *= 0.6 + 0.4 * hash01(int(ang * count), seed)
            a = ray * max(0.0, 1 - r) * min(1.0, r * 6)
            d = (BAYER[y & 3][x & 3] + 0.5) / 16.0
            alpha = int(round(a * 255 / 24 + d - 0.5)) * 24
            px.append(bytes(colour + (max(0, min(255, alpha)),)))
    return px


def main():
    write_png("TitleSky.png", LW, LH, sky())
    write_png("TitleFar.png", LW, LH, far())
    write_png("TitleTown.png", LW, LH, town())
    write_png("TitleMid.png", LW, LH, dunes(0.70, 26, 80, 31, (214, 132, 70), (246, 186, 112)))
    write_png("TitleNear.png", LW, LH, dunes(0.80, 30, 120, 37, (184, 102, 54), (232, 154, 88)))
    write_png("TitleFront.png", LW, LH, front())
    write_png("TitleMist.png", SW, SH, strip(51, (250, 208, 170), False, 0.55))
    write_png("TitleMistLow.png", SW, SH, strip(53, (236, 176, 130), False, 0.6))
    write_png("TitleWind.png", SW, SH, strip(57, (255, 220, 170), True, 0.7))
    write_png("TitleWindNear.png", SW, SH, strip(59, (246, 200, 150), True, 0.8))
    write_png("TitleRays.png", RS, RS, fan(14, 0.35, (255, 226, 160), 61))
    write_png("TitleRaysFine.png", RS, RS, fan(36, 0.2, (255, 240, 200), 67))


if __name__ == "__main__":
    main()
