#!/usr/bin/env python3
"""Draws every bitmap of the viewer's skin: the window background, the button
strips, the slider parts, the status icons and the program icon.

Usage: make_skin.py OUTPUT_FOLDER
Writes OUTPUT_FOLDER/skin/<id>.png for each bitmap and OUTPUT_FOLDER/SkinBitmaps.cpp,
which carries the same PNG bytes for the ui library.
"""
import os
import struct
import sys
import zlib

MAGENTA = (255, 0, 255)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
# The status icons' theme colours, which the status panel maps at load time.
THEME_DARK = (0x17, 0x40, 0x67)
THEME_LIGHT = (0x3F, 0xB5, 0xFF)


class Canvas:
    def __init__(self, w, h, fill=BLACK):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def get(self, x, y):
        return tuple(self.px[y * self.w + x])

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = list(c)

    def rect(self, x, y, w, h, c):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.set(xx, yy, c)

    def frame(self, x, y, w, h, c):
        for xx in range(x, x + w):
            self.set(xx, y, c)
            self.set(xx, y + h - 1, c)
        for yy in range(y, y + h):
            self.set(x, yy, c)
            self.set(x + w - 1, yy, c)

    def inside_round(self, x, y, w, h, r, px, py):
        cx = min(max(px, x + r), x + w - 1 - r)
        cy = min(max(py, y + r), y + h - 1 - r)
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r + r * 0.6

    def round_rect(self, x, y, w, h, r, c):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                if self.inside_round(x, y, w, h, r, xx, yy):
                    self.set(xx, yy, c)

    def vgradient(self, x, y, w, h, c0, c1, shape=None):
        for yy in range(y, y + h):
            t = (yy - y) / max(1, h - 1)
            c = tuple(int(c0[i] + (c1[i] - c0[i]) * t + 0.5) for i in range(3))
            for xx in range(x, x + w):
                if shape is None or shape(xx, yy):
                    self.set(xx, yy, c)

    def circle(self, cx, cy, r, c):
        for yy in range(int(cy - r - 1), int(cy + r + 2)):
            for xx in range(int(cx - r - 1), int(cx + r + 2)):
                if (xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2 <= r * r:
                    self.set(xx, yy, c)

    def ring(self, cx, cy, r, width, c):
        for yy in range(int(cy - r - 1), int(cy + r + 2)):
            for xx in range(int(cx - r - 1), int(cx + r + 2)):
                d = ((xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2) ** 0.5
                if r - width <= d <= r:
                    self.set(xx, yy, c)

    def poly(self, pts, c):
        ys = [p[1] for p in pts]
        for yy in range(int(min(ys)), int(max(ys)) + 1):
            sy = yy + 0.5
            xs = []
            n = len(pts)
            for i in range(n):
                (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
                if (y0 <= sy < y1) or (y1 <= sy < y0):
                    xs.append(x0 + (sy - y0) * (x1 - x0) / (y1 - y0))
            xs.sort()
            for i in range(0, len(xs) - 1, 2):
                for xx in range(int(xs[i] + 0.5), int(xs[i + 1] + 0.5)):
                    self.set(xx, yy, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            self.circle(x, y, width / 2.0, c)

    def text(self, x, y, s, c):
        for ch in s:
            rows = FONT.get(ch)
            if rows is None:
                x += 4
                continue
            for j, row in enumerate(rows):
                for i, bit in enumerate(row):
                    if bit == "#":
                        self.set(x + i, y + j, c)
            x += len(rows[0]) + 1

    def blit(self, other, x, y):
        for yy in range(other.h):
            for xx in range(other.w):
                self.set(x + xx, y + yy, other.get(xx, yy))

    def png(self):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                raw.extend(self.px[y * self.w + x])

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


def text_width(s):
    return sum(len(FONT[ch][0]) + 1 if ch in FONT else 4 for ch in s) - 1


# A 5-row pixel font for the few letters and digits the buttons carry.
FONT = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    "?": ["##.", "..#", ".#.", "...", ".#."],
    "A": [".#.", "#.#", "###", "#.#", "#.#"],
    "C": [".##", "#..", "#..", "#..", ".##"],
    "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "E": ["###", "#..", "##.", "#..", "###"],
    "F": ["###", "#..", "##.", "#..", "#.."],
    "K": ["#.#", "#.#", "##.", "#.#", "#.#"],
    "I": ["###", ".#.", ".#.", ".#.", "###"],
    "L": ["#..", "#..", "#..", "#..", "###"],
    "M": ["#...#", "##.##", "#.#.#", "#...#", "#...#"],
    "N": ["#..#", "##.#", "#.##", "#..#", "#..#"],
    "O": [".#.", "#.#", "#.#", "#.#", ".#."],
    "P": ["##.", "#.#", "##.", "#..", "#.."],
    "Q": [".#.", "#.#", "#.#", "##.", ".##"],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "S": [".##", "#..", ".#.", "..#", "##."],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "V": ["#.#", "#.#", "#.#", "#.#", ".#."],
    "W": ["#...#", "#...#", "#.#.#", "##.##", "#...#"],
}

# ---------------------------------------------------------------- glyphs
# Each glyph draws into a w x h box whose top-left is (x, y) in colour c.


def g_play(cv, x, y, w, h, c):
    cv.poly([(x + w * 0.36, y + h * 0.27), (x + w * 0.72, y + h * 0.5), (x + w * 0.36, y + h * 0.73)], c)


def g_play_reverse(cv, x, y, w, h, c):
    cv.poly([(x + w * 0.64, y + h * 0.27), (x + w * 0.28, y + h * 0.5), (x + w * 0.64, y + h * 0.73)], c)


def g_pause(cv, x, y, w, h, c):
    cv.rect(int(x + w * 0.33), int(y + h * 0.3), 3, int(h * 0.42), c)
    cv.rect(int(x + w * 0.56), int(y + h * 0.3), 3, int(h * 0.42), c)


def g_fast_forward(cv, x, y, w, h, c):
    for dx in (0.22, 0.48):
        cv.poly([(x + w * dx, y + h * 0.3), (x + w * (dx + 0.28), y + h * 0.5), (x + w * dx, y + h * 0.7)], c)


def g_fast_reverse(cv, x, y, w, h, c):
    for dx in (0.78, 0.52):
        cv.poly([(x + w * dx, y + h * 0.3), (x + w * (dx - 0.28), y + h * 0.5), (x + w * dx, y + h * 0.7)], c)


def g_step_forward(cv, x, y, w, h, c):
    cv.poly([(x + w * 0.3, y + h * 0.3), (x + w * 0.58, y + h * 0.5), (x + w * 0.3, y + h * 0.7)], c)
    cv.rect(int(x + w * 0.62), int(y + h * 0.3), 2, int(h * 0.41), c)


def g_step_backward(cv, x, y, w, h, c):
    cv.poly([(x + w * 0.7, y + h * 0.3), (x + w * 0.42, y + h * 0.5), (x + w * 0.7, y + h * 0.7)], c)
    cv.rect(int(x + w * 0.31), int(y + h * 0.3), 2, int(h * 0.41), c)


def g_stop(cv, x, y, w, h, c):
    s = int(min(w, h) * 0.38)
    cv.rect(x + (w - s) // 2, y + (h - s) // 2, s, s, c)


def g_record(cv, x, y, w, h, c):
    cv.circle(x + w / 2, y + h / 2, min(w, h) * 0.22, (230, 60, 60))


def g_open(cv, x, y, w, h, c):
    x0, y0 = int(x + w * 0.22), int(y + h * 0.3)
    cv.rect(x0, y0, 6, 2, c)
    cv.frame(x0, y0 + 2, int(w * 0.56), int(h * 0.4), c)
    cv.poly([(x0 + 2, y0 + 5), (x0 + w * 0.62, y0 + 5), (x0 + w * 0.56, y0 + 2 + h * 0.4), (x0, y0 + 2 + h * 0.4)], c)


def g_capture(cv, x, y, w, h, c):
    bx, by, bw, bh = int(x + w * 0.2), int(y + h * 0.35), int(w * 0.6), int(h * 0.38)
    cv.round_rect(bx, by, bw, bh, 2, c)
    cv.rect(bx + bw // 2 - 3, by - 2, 6, 2, c)
    cv.circle(x + w / 2, by + bh / 2, bh * 0.3, (30, 40, 50))
    cv.circle(x + w / 2, by + bh / 2, bh * 0.16, c)


def g_avi(cv, x, y, w, h, c):
    cv.circle(x + w * 0.5, y + h * 0.32, 2.5, (230, 60, 60))
    cv.text(x + (w - text_width("AVI")) // 2, int(y + h * 0.5), "AVI", c)


def g_mute(cv, x, y, w, h, c):
    cv.rect(int(x + w * 0.22), int(y + h * 0.4), 4, int(h * 0.22), c)
    cv.poly([(x + w * 0.3, y + h * 0.4), (x + w * 0.5, y + h * 0.24), (x + w * 0.5, y + h * 0.76),
             (x + w * 0.3, y + h * 0.62)], c)
    cv.line(x + w * 0.6, y + h * 0.38, x + w * 0.78, y + h * 0.62, c, 1.6)
    cv.line(x + w * 0.6, y + h * 0.62, x + w * 0.78, y + h * 0.38, c, 1.6)


def g_grid(n):
    def draw(cv, x, y, w, h, c):
        size = int(min(w, h) * 0.5)
        x0, y0 = x + (w - size) // 2, y + (h - size) // 2
        cv.frame(x0, y0, size, size, c)
        for i in range(1, n):
            p = size * i // n
            cv.rect(x0 + p, y0, 1, size, c)
            cv.rect(x0, y0 + p, size, 1, c)
    return draw


def g_connect(cv, x, y, w, h, c):
    cx, cy = x + w / 2, y + h / 2
    cv.line(cx - 7, cy + 5, cx - 2, cy, c, 2)
    cv.line(cx + 7, cy - 5, cx + 2, cy, c, 2)
    cv.round_rect(int(cx - 4), int(cy - 2), 4, 5, 1, c)
    cv.round_rect(int(cx), int(cy - 3), 4, 5, 1, c)


def g_label(s):
    def draw(cv, x, y, w, h, c):
        cv.text(x + (w - text_width(s)) // 2, y + (h - 5) // 2, s, c)
    return draw


def g_camera(n):
    def draw(cv, x, y, w, h, c):
        cv.round_rect(int(x + w * 0.18), int(y + h * 0.26), int(w * 0.64), int(h * 0.48), 2, c)
        label = str(n)
        cv.text(x + (w - text_width(label)) // 2, y + (h - 5) // 2, label, (20, 30, 40))
    return draw


def g_menu(cv, x, y, w, h, c):
    for i in range(3):
        cv.rect(int(x + w * 0.28), int(y + h * 0.32) + 4 * i, int(w * 0.44), 2, c)


def g_up(cv, x, y, w, h, c):
    cv.poly([(x + w * 0.5, y + h * 0.3), (x + w * 0.74, y + h * 0.66), (x + w * 0.26, y + h * 0.66)], c)


def g_down(cv, x, y, w, h, c):
    cv.poly([(x + w * 0.26, y + h * 0.34), (x + w * 0.74, y + h * 0.34), (x + w * 0.5, y + h * 0.7)], c)


def g_select(cv, x, y, w, h, c):
    cv.ring(x + w / 2, y + h / 2, min(w, h) * 0.26, 2, c)
    cv.circle(x + w / 2, y + h / 2, min(w, h) * 0.1, c)


def g_minimise(cv, x, y, w, h, c):
    cv.rect(x + w // 2 - 4, y + h // 2 + 2, 8, 2, c)


def g_close(cv, x, y, w, h, c):
    cv.line(x + w / 2 - 3.5, y + h / 2 - 3.5, x + w / 2 + 3.5, y + h / 2 + 3.5, c, 1.8)
    cv.line(x + w / 2 - 3.5, y + h / 2 + 3.5, x + w / 2 + 3.5, y + h / 2 - 3.5, c, 1.8)


# ---------------------------------------------------------------- strips

# Face colours per state column: (top, bottom, border, glyph).
FACES = [
    ((64, 84, 104), (30, 42, 54), (96, 120, 140), (214, 228, 238)),   # normal
    ((18, 28, 38), (40, 56, 70), (70, 150, 200), (127, 208, 255)),    # pressed or checked
    ((86, 112, 138), (40, 58, 76), (127, 208, 255), (255, 255, 255)),  # hover
    ((44, 48, 52), (36, 40, 44), (60, 64, 68), (96, 100, 106)),        # disabled
]

BUTTON_W, BUTTON_H = 29, 30


def strip_with_mask(glyph, w=BUTTON_W, h=BUTTON_H, radius=6):
    cv = Canvas(w * 5, h, BLACK)
    shape_of = lambda ox: (lambda px, py: cv.inside_round(ox, 0, w, h, radius, px, py))
    for col, (top, bottom, border, ink) in enumerate(FACES):
        ox = col * w
        cv.vgradient(ox, 0, w, h, top, bottom, shape_of(ox))
        # Border: the shape's edge pixels.
        inside = shape_of(ox)
        for yy in range(h):
            for xx in range(ox, ox + w):
                if inside(xx, yy) and not all(inside(xx + dx, yy + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    cv.set(xx, yy, border)
        shift = 1 if col == 1 else 0
        glyph(cv, ox + shift, shift, w, h, ink)
    ox = 4 * w
    for yy in range(h):
        for xx in range(w):
            cv.set(ox + xx, yy, BLACK if cv.inside_round(0, 0, w, h, radius, xx, yy) else WHITE)
    return cv


def strip_plain(glyph, w=20, h=18):
    cv = Canvas(w * 4, h, BLACK)
    for col, (top, bottom, border, ink) in enumerate(FACES):
        ox = col * w
        cv.vgradient(ox, 0, w, h, top, bottom)
        cv.frame(ox, 0, w, h, border)
        shift = 1 if col == 1 else 0
        glyph(cv, ox + shift, shift, w, h, ink)
    return cv


# ---------------------------------------------------------------- background


def background():
    w, h = 200, 160
    cv = Canvas(w, h, (14, 18, 24))
    # Title band above the video, control panel below it.
    cv.vgradient(0, 0, w, 27, (58, 76, 96), (26, 34, 44))
    cv.rect(0, 27, w, h - 27 - 76, (10, 12, 16))
    cv.vgradient(0, h - 76, w, 76, (34, 44, 56), (16, 20, 26))
    cv.rect(0, h - 76, w, 1, (80, 100, 120))
    cv.rect(0, 26, w, 1, (80, 100, 120))
    # Outer edge: a light line all round, one pixel in from the last row and
    # column because the window never paints those.
    cv.frame(0, 0, w - 1, h - 1, (110, 136, 160))
    # The grip in the bottom-right corner.
    for i in range(3):
        for j in range(i + 1):
            cv.rect(w - 6 - 4 * i + 4 * j, h - 6 - 4 * j, 2, 2, (120, 140, 160))
    return cv


# ---------------------------------------------------------------- sliders


def seek_channel(active):
    w, h = 64, 12
    cv = Canvas(w, h, (22, 28, 36))
    groove = (70, 160, 220) if active else (50, 60, 72)
    cv.rect(0, 4, w, 4, groove)
    cv.rect(0, 4, w, 1, (110, 200, 250) if active else (30, 36, 44))
    return cv


def seek_thumb(pressed):
    w, h = 12, 12
    cv = Canvas(w, h, MAGENTA)
    cv.circle(6, 6, 5.6, (200, 220, 235) if not pressed else (127, 208, 255))
    cv.circle(6, 6, 2.5, (40, 60, 80))
    return cv


def volume_channel(active):
    w, h = 68, 14
    cv = Canvas(w, h, MAGENTA)
    colour = (70, 160, 220) if active else (56, 66, 78)
    cv.poly([(4, 11), (64, 2), (64, 11)], colour)
    return cv


def volume_thumb(pressed):
    w, h = 10, 13
    cv = Canvas(w, h, MAGENTA)
    cv.round_rect(1, 0, 8, 13, 2, (127, 208, 255) if pressed else (200, 220, 235))
    cv.rect(3, 3, 4, 1, (60, 80, 100))
    cv.rect(3, 6, 4, 1, (60, 80, 100))
    cv.rect(3, 9, 4, 1, (60, 80, 100))
    return cv


# ---------------------------------------------------------------- status icons


def status_icons():
    w, h = 377, 96
    cv = Canvas(w, h, BLACK)
    L, D = THEME_LIGHT, THEME_DARK
    # Column 0: the play-state icons, one per 16-pixel row.
    def box(row):
        cv.round_rect(0, row * 16, 16, 16, 3, D)
    for row in range(6):
        box(row)
    cv.text(6, 5, "?", L)
    g_play(cv, 0, 16, 16, 16, L)
    g_play_reverse(cv, 0, 32, 16, 16, L)
    cv.rect(5, 52, 2, 8, L)
    cv.rect(9, 52, 2, 8, L)
    cv.rect(5, 68, 6, 6, L)             # ready: a square
    cv.ring(8, 88, 4.5, 1.5, L)         # search: a lens
    cv.line(11, 91, 14, 94, L, 1.5)
    # Connection strip, 102 x 16 from x 16, one row per link state.
    for state in range(6):
        y = state * 16
        cv.round_rect(16, y + 1, 102, 14, 3, D)
        lit = min(state, 4)
        for i in range(4):
            colour = L if i < lit else (60, 60, 60)
            cv.rect(22 + i * 8, y + 10 - 2 * i, 5, 3 + 2 * i, colour)
        cv.text(60, y + 5, "LINK" if state else "OFF", L if state else (120, 120, 120))
    # Channel icons, 24 x 16 each from x 128, one row per channel state.
    for row in range(6):
        for i in range(10):
            x, y = 128 + 24 * i, row * 16
            if x + 24 > 356:
                break
            cv.round_rect(x + 1, y + 1, 22, 14, 2, D if row == 0 else L)
            label = str(i + 1)
            cv.text(x + (24 - text_width(label)) // 2, y + 5, label, L if row == 0 else D)
    # The last icon: a speaker, 21 x 16 at x 356.
    for row in range(6):
        y = row * 16
        cv.round_rect(356, y + 1, 21, 14, 2, D)
        if row:
            g_mute(cv, 356, y, 21, 16, L)
        else:
            cv.rect(361, y + 6, 3, 4, L)
            cv.poly([(364, y + 6), (368, y + 3), (368, y + 13), (364, y + 10)], L)
    return cv


# ---------------------------------------------------------------- icons


def program_icon():
    cv = Canvas(32, 32, (0, 0, 0))
    cv.round_rect(0, 0, 32, 32, 6, (40, 60, 84))
    cv.round_rect(4, 9, 18, 14, 3, (214, 228, 238))
    cv.poly([(22, 13), (29, 9), (29, 23), (22, 19)], (214, 228, 238))
    cv.circle(10, 16, 3, (230, 60, 60))
    return cv


def cell_mark(selected):
    cv = Canvas(16, 16, MAGENTA)
    cv.frame(0, 0, 16, 16, (127, 208, 255) if selected else (90, 100, 110))
    cv.frame(1, 1, 14, 14, (127, 208, 255) if selected else (90, 100, 110))
    return cv


def bitmaps():
    b = {}
    b[363] = background()
    b[261] = strip_plain(g_minimise)
    b[264] = strip_plain(g_close)
    masked = {
        359: g_label("P"), 360: g_label("V"), 281: g_open, 200: g_play, 227: g_pause,
        230: g_fast_reverse, 231: g_fast_forward, 282: g_play_reverse, 236: g_step_forward,
        237: g_step_backward, 374: g_avi, 376: g_stop, 242: g_capture, 371: g_mute,
        300: g_grid(1), 245: g_grid(2), 248: g_grid(3), 251: g_grid(4), 306: g_connect,
        326: g_stop, 316: g_record, 369: g_label("SEQ"), 312: g_menu, 313: g_up,
        314: g_down, 315: g_select,
    }
    for n, ident in zip(range(1, 5), range(308, 312)):
        masked[ident] = g_camera(n)
    for n, ident in zip(range(5, 10), range(364, 369)):
        masked[ident] = g_camera(n)
    for ident, glyph in masked.items():
        b[ident] = strip_with_mask(glyph)
    b[215] = seek_channel(False)
    b[216] = seek_channel(True)
    b[218] = seek_thumb(False)
    b[217] = seek_thumb(True)
    b[277] = volume_channel(False)
    b[276] = volume_channel(True)
    b[275] = volume_thumb(False)
    b[278] = volume_thumb(True)
    b[320] = status_icons()
    b[128] = program_icon()
    b[32903] = cell_mark(True)
    b[32904] = cell_mark(False)
    return b


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_skin.py OUTPUT_FOLDER")
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "skin"), exist_ok=True)
    table = []
    for ident, cv in sorted(bitmaps().items()):
        data = cv.png()
        write_if_changed(os.path.join(out, "skin", "%d.png" % ident), data)
        table.append((ident, data))
    lines = ["// Made by res/make_skin.py; do not edit.", '#include "ui/SkinBitmapTable.h"', ""]
    for ident, data in table:
        lines.append("static const unsigned char kPng%d[] = {" % ident)
        for i in range(0, len(data), 20):
            lines.append("  " + ",".join(str(v) for v in data[i:i + 20]) + ",")
        lines.append("};")
    lines.append("")
    lines.append("const SkinBitmapData kSkinBitmaps[] = {")
    for ident, data in table:
        lines.append("  {%d, kPng%d, sizeof kPng%d}," % (ident, ident, ident))
    lines.append("};")
    lines.append("const int kSkinBitmapCount = %d;" % len(table))
    write_if_changed(os.path.join(out, "SkinBitmaps.cpp"), ("\n".join(lines) + "\n").encode())


if __name__ == "__main__":
    main()
