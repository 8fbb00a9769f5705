#!/usr/bin/python3
"""Draws the window icon, icon.png: 1024 x 1024 RGBA, the application's mark
(four rounded squares, the top-right and bottom-left ones translucent) in
white on a rounded tile of the accent colour. The mark follows the geometry
of paint_logo_mark: squares of side 0.78 u and corner radius 0.15 u, centred
at ±0.52 u. Edges are smoothed by 4 × 4 supersampling.

Needs python3-numpy:  /usr/bin/python3 assets/icon/make_icon.py
"""
import os
import struct
import zlib

import numpy as np

SIZE = 1024
SAMPLES = 4
ACCENT = (0xB2, 0x4C, 0x2A)
TILE_SIDE, TILE_RADIUS = 824, 184
UNIT = 250.0
TRANSLUCENT = 170 / 255


def rounded_square(xs, ys, cx, cy, side, radius):
    """Coverage of a rounded square by the sample grid."""
    qx = np.abs(xs - cx) - (side / 2 - radius)
    qy = np.abs(ys - cy) - (side / 2 - radius)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return (outside + inside - radius) <= 0


def coverage(mask):
    return mask.reshape(SIZE, SAMPLES, SIZE, SAMPLES).mean(axis=(1, 3))


def draw():
    grid = (np.arange(SIZE * SAMPLES) + 0.5) / SAMPLES
    xs, ys = np.meshgrid(grid, grid)
    centre = SIZE / 2
    tile = coverage(rounded_square(xs, ys, centre, centre, TILE_SIDE, TILE_RADIUS))

    white = np.zeros((SIZE, SIZE))
    side, radius, offset = 0.78 * UNIT, round(0.15 * UNIT), 0.52 * UNIT
    for dx, dy, alpha in ((-1, -1, 1.0), (1, -1, TRANSLUCENT), (-1, 1, TRANSLUCENT), (1, 1, 1.0)):
        square = coverage(rounded_square(xs, ys, centre + dx * offset, centre + dy * offset, side, radius))
        white = white * (1 - square * alpha) + square * alpha

    rgb = np.empty((SIZE, SIZE, 3))
    for channel, value in enumerate(ACCENT):
        rgb[..., channel] = value * (1 - white) + 255 * white
    rgba = np.dstack([rgb, tile * 255])
    return np.clip(np.rint(rgba), 0, 255).astype(np.uint8)


def png(pixels):
    height, width, _ = pixels.shape
    raw = b"".join(b"\x00" + pixels[row].tobytes() for row in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png"), "wb") as out:
        out.write(png(draw()))
