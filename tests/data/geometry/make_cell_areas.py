"""Writes cell_areas.txt: the area of each test shape inside boxes, by shapely's polygon clipper.

The curved shapes are drawn as polygons of several hundred thousand vertices on their exact
outlines, which holds each area to about 1e-10 of the shape's area. Run by hand with shapely
installed (`python make_cell_areas.py`); the C++ test reads the file and builds the same shapes.
Each line: shape name, box x0 y0 x1 y1, area (shortest round-trip decimals).
"""

import math
import random

import numpy as np
import shapely

N = 400_000


def turn(cx, cy, angle, u, v):
    c, s = math.cos(angle), math.sin(angle)
    return cx + c * u - s * v, cy + s * u + c * v


def ellipse(cx, cy, rot, a, b):
    t = np.linspace(0, 2 * np.pi, N, endpoint=False)
    return [turn(cx, cy, rot, a * math.cos(x), b * math.sin(x)) for x in t]


def arc(cx, cy, r, start, end, count):
    return [(cx + r * math.cos(x), cy + r * math.sin(x)) for x in np.linspace(start, end, count)]


def sector(cx, cy, r1, r2, start, sweep):
    end = start + sweep
    outer = arc(cx, cy, r2, start, end, N // 2)
    if r1 == 0:
        return [(cx, cy)] + outer
    return outer + arc(cx, cy, r1, end, start, N // 2)


def rounded(cx, cy, rot, w, h, r):
    a, b = w / 2 - r, h / 2 - r
    local = []
    for (ox, oy, start) in ((a, -b, -math.pi / 2), (a, b, 0.0), (-a, b, math.pi / 2),
                            (-a, -b, math.pi)):
        local += arc(ox, oy, r, start, start + math.pi / 2, N // 4)
    return [turn(cx, cy, rot, u, v) for (u, v) in local]


def regular(cx, cy, radius, n, rot):
    two_pi = 6.283185307179586
    return [(cx + radius * math.cos(rot + two_pi * k / n), cy + radius * math.sin(rot + two_pi * k / n))
            for k in range(n)]


def superellipse(cx, cy, rot, a, b, n):
    # The curve's own parameter crowds the tips' neighbourhoods, the polar angle the flat parts;
    # the curve is star-shaped about its centre, so the union sorted by angle is one simple loop.
    t = np.linspace(0, 2 * np.pi, N, endpoint=False)
    c, s = np.cos(t), np.sin(t)
    by_t = np.stack([a * np.sign(c) * np.abs(c) ** (2 / n), b * np.sign(s) * np.abs(s) ** (2 / n)], 1)
    r = (np.abs(c / a) ** n + np.abs(s / b) ** n) ** (-1 / n)
    by_angle = np.stack([r * c, r * s], 1)
    points = np.concatenate([by_t, by_angle])
    order = np.argsort(np.arctan2(points[:, 1], points[:, 0]), kind="stable")
    return [turn(cx, cy, rot, u, v) for (u, v) in points[order]]


SHAPES = {
    "ellipse": ellipse(0.3, -0.2, 0.7, 2.0, 0.8),
    "sector": sector(0.1, 0.2, 0.6, 1.7, 0.4, 4.2),
    "wedge": sector(0.0, 0.0, 0.0, 1.3, -0.5, 1.2),
    "rounded": rounded(0.2, -0.1, 0.35, 3.2, 1.4, 0.4),
    "regular": regular(-0.2, 0.3, 1.5, 9, 0.1),
    "superellipse": superellipse(0.1, 0.1, 0.25, 1.6, 1.0, 3.5),
    "star": superellipse(-0.1, 0.2, -0.4, 1.2, 0.9, 0.7),
    "polygon": [(0, 0), (2, 0), (2, 0.5), (0.7, 0.5), (0.7, 1.5), (1.6, 2.1), (0, 2)],
}


def main():
    rng = random.Random(12)
    lines = []
    for name, vertices in SHAPES.items():
        polygon = shapely.Polygon(vertices)
        assert polygon.is_valid, name
        x0, y0, x1, y1 = polygon.bounds
        x0, y0, x1, y1 = x0 - 0.1, y0 - 0.1, x1 + 0.1, y1 + 0.1
        boxes = []
        for i in range(7):
            for j in range(5):
                boxes.append((x0 + (x1 - x0) * i / 7, y0 + (y1 - y0) * j / 5,
                              x0 + (x1 - x0) * (i + 1) / 7, y0 + (y1 - y0) * (j + 1) / 5))
        for _ in range(25):
            xs = sorted(rng.uniform(x0, x1) for _ in range(2))
            ys = sorted(rng.uniform(y0, y1) for _ in range(2))
            boxes.append((xs[0], ys[0], xs[1], ys[1]))
        for box in boxes:
            area = polygon.intersection(shapely.box(*box)).area
            lines.append(" ".join([name] + [repr(float(v)) for v in (*box, area)]))
    with open("cell_areas.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
