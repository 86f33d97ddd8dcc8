#!/usr/bin/env python3
"""Paints the items' slot icons as one PNG sheet beside this script: 22 x 22 frames (a slot's inside at
its default padding), four a row, each drawn with a few flat shapes and a dark outline. The frame
names are in ItemIcons.image.ron. Deterministic: the same file on every run.

    python3 content-src/images/make_item_icons.py
"""

from make_title_images import write_png  # writes beside the scripts, as RGBA

F = 22           # frame side, pixels
COLUMNS = 4
ROWS = 3
OUTLINE = (30, 20, 15, 255)


class Frame:
    """One icon: a grid of optional colours, then outlined."""

    def __init__(self):
        self.px = [[None] * F for _ in range(F)]

    def put(self, x, y, c):
        if 0 <= x < F and 0 <= y < F:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):  # inclusive corners
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(F):
            for x in range(F):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def ring(self, cx, cy, r_out, r_in, c):
        for y in range(F):
            for x in range(F):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if r_in * r_in < d <= r_out * r_out:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def outlined(self):
        out = [row[:] for row in self.px]
        for y in range(F):
            for x in range(F):
                if self.px[y][x] is not None:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < F and 0 <= ny < F and self.px[ny][nx] is not None:
                        out[y][x] = OUTLINE
                        break
        return out


def rgb(r, g, b):
    return (r, g, b, 255)


WOOD, WOOD_DARK = rgb(120, 80, 46), rgb(88, 58, 34)
STEEL, STEEL_DARK = rgb(70, 70, 74), rgb(44, 44, 48)
BRASS, BRASS_LIGHT, COPPER = rgb(186, 146, 62), rgb(222, 190, 104), rgb(160, 92, 52)
CLOTH, CLOTH_SHADE, RED = rgb(224, 218, 200), rgb(184, 176, 156), rgb(176, 40, 30)
KHAKI, KHAKI_DARK, KHAKI_LIGHT = rgb(134, 122, 84), rgb(100, 92, 62), rgb(160, 150, 108)
LEATHER, LEATHER_DARK, LEATHER_LIGHT = rgb(112, 70, 40), rgb(78, 48, 28), rgb(150, 104, 64)
SACK, SACK_DARK = rgb(118, 94, 78), rgb(88, 70, 58)
PAPER, PAPER_SHADE, INK = rgb(220, 198, 150), rgb(190, 168, 122), rgb(120, 84, 50)
DIAL = rgb(232, 222, 192)


def rifle(f):
    f.rect(1, 11, 6, 13, WOOD)           # stock
    f.rect(1, 14, 3, 15, WOOD)
    f.rect(1, 11, 1, 15, WOOD_DARK)      # butt plate
    f.rect(7, 10, 13, 12, STEEL)         # receiver
    f.rect(7, 10, 13, 10, STEEL_DARK)
    f.rect(9, 13, 10, 17, STEEL_DARK)    # magazine
    f.rect(7, 13, 7, 15, WOOD_DARK)      # grip
    f.rect(13, 11, 17, 12, WOOD)         # fore-end
    f.rect(14, 10, 20, 10, STEEL_DARK)   # barrel
    f.put(20, 9, STEEL_DARK)             # front sight
    f.put(8, 9, STEEL_DARK)              # rear sight


def rounds(f):
    for x0 in (4, 9, 14):
        f.rect(x0, 9, x0 + 3, 18, BRASS)
        f.rect(x0 + 2, 9, x0 + 2, 18, BRASS_LIGHT)
        f.rect(x0, 18, x0 + 3, 18, COPPER)  # rim
        f.rect(x0, 6, x0 + 3, 8, COPPER)    # bullet
        f.rect(x0 + 1, 4, x0 + 2, 5, COPPER)


def med_roll(f):
    f.rect(5, 7, 16, 15, CLOTH)
    f.rect(5, 14, 16, 15, CLOTH_SHADE)
    f.disc(16, 11, 4, CLOTH_SHADE)       # the roll's end, wound round its core
    f.ring(16, 11, 3, 2, CLOTH)
    f.rect(9, 9, 10, 14, RED)            # cross
    f.rect(7, 11, 12, 12, RED)


def backpack(f):
    f.rect(5, 5, 16, 19, KHAKI)
    f.rect(4, 8, 4, 18, KHAKI_DARK)      # side
    f.rect(17, 8, 17, 18, KHAKI_DARK)
    f.rect(5, 5, 16, 9, KHAKI_DARK)      # flap
    f.rect(10, 9, 11, 10, BRASS)         # buckle
    f.rect(7, 12, 14, 17, KHAKI_LIGHT)   # front pocket
    f.rect(7, 12, 14, 12, KHAKI_DARK)
    f.rect(9, 2, 12, 3, KHAKI_DARK)      # carrying loop
    f.put(9, 4, KHAKI_DARK)
    f.put(12, 4, KHAKI_DARK)


def belt(f):
    f.ring(10, 11, 8, 5, LEATHER)
    f.ring(10, 11, 6, 5, LEATHER_DARK)
    for x, y in ((4, 8), (16, 14), (7, 17)):
        f.put(x, y, LEATHER_DARK)        # holes
    f.rect(15, 7, 20, 12, BRASS)         # buckle
    f.rect(16, 8, 19, 11, LEATHER)
    f.rect(17, 9, 18, 10, BRASS_LIGHT)


def pouch(f):
    f.rect(4, 7, 17, 18, LEATHER)
    f.rect(4, 17, 17, 18, LEATHER_DARK)
    f.rect(4, 6, 17, 11, LEATHER_LIGHT)  # flap
    f.rect(9, 11, 12, 12, LEATHER_LIGHT)
    f.rect(10, 11, 11, 11, BRASS)        # press stud
    f.line(8, 14, 13, 14, LEATHER_DARK)  # stitching
    f.rect(8, 3, 13, 5, LEATHER_DARK)    # belt loop


def purse(f):
    f.disc(11, 14, 6, SACK)
    f.rect(8, 7, 13, 9, SACK)            # gathered neck
    f.rect(7, 5, 14, 6, SACK_DARK)       # mouth
    f.line(7, 9, 14, 9, BRASS)           # drawstring
    f.line(14, 9, 17, 12, BRASS)
    f.put(17, 13, BRASS_LIGHT)
    f.rect(7, 16, 9, 17, SACK_DARK)      # the coins' bulges
    f.rect(12, 13, 14, 14, SACK_DARK)


def chart(f):
    f.rect(2, 5, 19, 17, PAPER)
    for x0 in (2, 11):                   # panels folded away from the light
        f.rect(x0, 5, x0 + 4, 17, PAPER_SHADE)
    f.line(7, 5, 7, 17, INK)             # fold lines
    f.line(15, 5, 15, 17, INK)
    f.line(4, 14, 9, 10, RED)            # a route across it
    f.line(9, 10, 13, 12, RED)
    f.line(13, 12, 17, 8, RED)
    f.rect(17, 7, 18, 8, RED)


def compass(f):
    f.disc(11, 12, 8, BRASS)
    f.ring(11, 12, 8, 7, BRASS_LIGHT)
    f.disc(11, 12, 6, DIAL)
    f.line(11, 7, 11, 11, RED)           # north end
    f.put(10, 9, RED)
    f.put(12, 9, RED)
    f.line(11, 13, 11, 17, STEEL_DARK)
    f.put(11, 12, BRASS)                 # pivot
    f.rect(10, 2, 12, 3, BRASS)          # hanging ring
    f.put(10, 4, BRASS)
    f.put(12, 4, BRASS)


ICONS = [rifle, rounds, med_roll, backpack, belt, pouch, purse, chart, compass]


def main():
    w, h = F * COLUMNS, F * ROWS
    pixels = [(0, 0, 0, 0)] * (w * h)
    for i, draw in enumerate(ICONS):
        frame = Frame()
        draw(frame)
        ox, oy = F * (i % COLUMNS), F * (i // COLUMNS)
        for y, row in enumerate(frame.outlined()):
            for x, c in enumerate(row):
                if c is not None:
                    pixels[(oy + y) * w + ox + x] = c
    write_png("ItemIcons.png", w, h, pixels)


if __name__ == "__main__":
    main()
