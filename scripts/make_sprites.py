#!/usr/bin/env python3
"""Draws the program's own sprite animations.

Writes resources/flame.gif (the "Flame" effect) and resources/chicken.gif (the
falling "Chicken" sprite). Pixels darker than (20, 20, 20) count as
transparent when the program loads them, so both are drawn on black.
Needs python3-opencv, python3-numpy and ImageMagick's convert.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "resources")


def flame_frame(i, n, w=64, h=96):
    """A flickering flame: stacked soft tongues from deep red to a white core."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    t = 2 * np.pi * i / n
    img = np.zeros((h, w, 3), np.float32)
    # Tongue shape: wide at the base, narrowing upwards, swaying with height.
    v = (h - 1 - yy) / (h - 1)  # 0 at the bottom, 1 at the top
    sway = 4.0 * np.sin(t + v * 5.0) * v
    half = (w * 0.42) * (1 - v) ** 0.8 * (0.9 + 0.1 * np.sin(t * 2 + v * 9))
    d = np.abs(xx - (w / 2 + sway)) / np.maximum(half, 1e-3)
    body = np.clip(1.0 - d, 0, 1) * (v < 0.97)
    # Colour from the flame's heat: red at the edge, yellow, white in the core.
    heat = body * (1.1 - 0.6 * v)
    b = np.clip((heat - 0.75) * 4, 0, 1) * 255
    g = np.clip((heat - 0.25) * 1.6, 0, 1) * 230
    r = np.clip(heat * 2.2, 0, 1) * 255
    img[..., 0], img[..., 1], img[..., 2] = b, g, r
    # Sparks rising beside the tongue.
    rng = np.random.default_rng(7)
    for k in range(5):
        phase = (i / n + k / 5.0) % 1.0
        sx = int(w / 2 + (rng.random() - 0.5) * w * 0.6)
        sy = int(h * 0.7 - phase * h * 0.6)
        cv2.circle(img, (sx, sy), 1 + (k % 2), (60, 200, 255), -1, cv2.LINE_AA)
    out = np.clip(img, 0, 255).astype(np.uint8)
    out[out.max(axis=2) < 24] = 0  # clean black around the sprite
    return out


def chicken_frame(i, n, s=72):
    """A round cartoon chicken tumbling as it falls, wings flapping."""
    img = np.zeros((s, s, 3), np.uint8)
    c = (s // 2, s // 2 + 4)
    flap = int(10 * np.sin(2 * np.pi * i / n))
    white, shade = (235, 240, 245), (190, 200, 210)
    orange, red, black = (30, 150, 250), (40, 40, 220), (25, 25, 25)
    # Wings behind the body.
    cv2.ellipse(img, (c[0] - 20, c[1] - 2), (14, 8), -30 + flap * 2, 0, 360, shade, -1, cv2.LINE_AA)
    cv2.ellipse(img, (c[0] + 20, c[1] - 2), (14, 8), 30 - flap * 2, 0, 360, shade, -1, cv2.LINE_AA)
    # Body and head.
    cv2.circle(img, c, 20, white, -1, cv2.LINE_AA)
    cv2.circle(img, (c[0], c[1] - 20), 12, white, -1, cv2.LINE_AA)
    # Comb, beak, wattle, eyes.
    for dx in (-5, 0, 5):
        cv2.circle(img, (c[0] + dx, c[1] - 33), 4, red, -1, cv2.LINE_AA)
    pts = np.array([[c[0] - 4, c[1] - 19], [c[0] + 4, c[1] - 19], [c[0], c[1] - 12]], np.int32)
    cv2.fillConvexPoly(img, pts, orange, cv2.LINE_AA)
    cv2.circle(img, (c[0], c[1] - 10), 3, red, -1, cv2.LINE_AA)
    cv2.circle(img, (c[0] - 5, c[1] - 23), 2, black, -1, cv2.LINE_AA)
    cv2.circle(img, (c[0] + 5, c[1] - 23), 2, black, -1, cv2.LINE_AA)
    # Legs up in the air while falling.
    for dx in (-8, 8):
        cv2.line(img, (c[0] + dx, c[1] + 18), (c[0] + dx * 2, c[1] + 30), orange, 2, cv2.LINE_AA)
    # Tumble.
    angle = 360.0 * i / n * 0.25 - 45
    m = cv2.getRotationMatrix2D((s / 2, s / 2), angle, 1.0)
    img = cv2.warpAffine(img, m, (s, s), flags=cv2.INTER_LINEAR, borderValue=(0, 0, 0))
    img[img.max(axis=2) < 24] = 0
    return img


def write_gif(frames, path, delay_cs):
    convert = shutil.which("convert")
    if not convert:
        sys.exit("make_sprites: ImageMagick's convert is needed")
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for k, f in enumerate(frames):
            name = os.path.join(tmp, "f%03d.png" % k)
            cv2.imwrite(name, f)
            names.append(name)
        subprocess.run([convert, "-delay", str(delay_cs), "-loop", "0", "-dispose", "Background",
                        *names, path], check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_gif([flame_frame(i, 12) for i in range(12)], os.path.join(OUT, "flame.gif"), 6)
    write_gif([chicken_frame(i, 8) for i in range(8)], os.path.join(OUT, "chicken.gif"), 8)
    print("make_sprites: wrote resources/flame.gif and resources/chicken.gif")


if __name__ == "__main__":
    main()
