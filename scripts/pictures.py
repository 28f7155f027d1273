#!/usr/bin/env python3
"""Draws the pictures of docs/: each example of examples/ run as a user runs it, its picture written
into docs/images/, and the port diagram of the compact component kinds (docs/netlists.md).

Usage: .venv/bin/python scripts/pictures.py [IMAGES_DIR]   (default: docs/images)

Needs quenlight and matplotlib in the interpreter that runs it (pip install -r
examples/requirements.txt); the examples run in that interpreter too, each in a scratch folder
that is removed afterwards.
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"

# (picture, script, its arguments before the picture's path; {here} is the scratch folder).
PICTURES = [
    ("fdfd_coupler.png", "fdfd_coupler.py", ["{here}"]),
    ("fdtd_strip.png", "fdtd_strip.py", ["{here}"]),
    ("circuits.png", "circuits.py", ["{here}"]),
    ("touchstone.png", "touchstone_roundtrip.py", ["{here}"]),
    ("modes_sweep.png", "modes_sweep.py", ["{here}"]),
]


def run(script, arguments, here):
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *arguments], cwd=here,
                          capture_output=True, text=True,
                          env={**os.environ, "MPLBACKEND": "Agg"})
    if done.returncode != 0:
        sys.exit(f"{script} failed:\n{done.stderr}")
    return done.stdout


def drawn(output, picture):
    """Checks that the example said it drew `picture`."""
    said = re.findall(r"^picture: (.+)$", output, re.M)
    if said != [str(picture)]:
        sys.exit(f"expected the picture {picture}, the example printed:\n{output}")
    print(f"{picture} ({picture.stat().st_size // 1000} kB)")


def example_pictures(images):
    for name, script, arguments in PICTURES:
        with tempfile.TemporaryDirectory() as here:
            picture = images / name
            argv = [a.format(here=here) for a in arguments] + [str(picture)]
            drawn(run(script, argv, here), picture)
    # The modes job of example.sh, run by run_job.py and drawn by draw_modes.py.
    with tempfile.TemporaryDirectory() as here:
        run("run_job.py", [str(EXAMPLES / "strip_modes.toml"), here], here)
        (folder,) = [p for p in pathlib.Path(here).iterdir() if p.is_dir()]
        picture = images / "strip_modes.png"
        drawn(run("draw_modes.py", [str(folder), str(picture)], here), picture)


def port_diagrams(picture):
    """One panel per compact component kind: its ports where they sit, and which pairs pass
    light."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    guide = {"color": "0.25", "linewidth": 3, "solid_capstyle": "butt"}
    figure, axes = plt.subplots(4, 3, figsize=(9, 9.2))
    panels = iter(axes.flat)

    def panel(title, note=""):
        axis = next(panels)
        axis.set_xlim(-1.25, 1.25)
        axis.set_ylim(-1.0, 1.0)
        axis.set_aspect("equal")
        axis.axis("off")
        axis.set_title(title, fontsize=11, family="monospace")
        if note:
            axis.text(0, -0.98, note, ha="center", va="bottom", fontsize=8.5)
        return axis

    def port(axis, x, y, name, side):
        axis.plot([x], [y], "o", color="tab:red", markersize=5)
        offset = {"left": (-0.07, 0, "right"), "right": (0.07, 0, "left")}[side]
        axis.text(x + offset[0], y + offset[1], name, ha=offset[2], va="center", fontsize=10,
                  color="tab:red")

    def two_port(axis):
        port(axis, -0.9, 0.15, "o1", "left")
        port(axis, 0.9, 0.15, "o2", "right")

    axis = panel("waveguide", "S21 = S12: the guide's phase and loss")
    axis.plot([-0.9, 0.9], [0.15, 0.15], **guide)
    two_port(axis)

    axis = panel("bend", "S21 = S12 over the arc R·angle")
    t = np.linspace(0, np.pi / 2, 50)
    axis.plot(-0.9 + 0.9 * np.sin(t), -0.45 + 0.9 * (1 - np.cos(t)), **guide)
    port(axis, -0.9, -0.45, "o1", "left")
    port(axis, 0.0, 0.45, "o2", "right")

    axis = panel("phase-shifter", "S21 = S12 = e^(i·phase)")
    axis.plot([-0.9, 0.9], [0.15, 0.15], **guide)
    axis.add_patch(plt.Rectangle((-0.4, 0.28), 0.8, 0.14, color="tab:orange"))
    two_port(axis)

    def four_port(axis, kind):
        if kind == "coupler":
            for y in (0.35, -0.35):
                axis.plot([-0.9, -0.3], [y, y], **guide)
                axis.plot([0.3, 0.9], [y, y], **guide)
            axis.add_patch(plt.Rectangle((-0.3, -0.45), 0.6, 0.9, fill=False, linewidth=1.5))
            # Inside the box: the through paths straight, the cross paths dashed.
            for y in (0.35, -0.35):
                axis.plot([-0.3, 0.3], [y, y], color="tab:blue", linewidth=1.5)
                axis.plot([-0.3, 0.3], [y, -y], color="tab:green", linewidth=1.5, linestyle="--")
        else:
            x = np.linspace(-0.9, 0.9, 200)
            y = 0.12 + 0.25 * np.clip((np.abs(x) - 0.35) / 0.55, 0, 1) ** 2 * 1.7
            y = np.minimum(y, 0.55)
            axis.plot(x, y, **guide)
            axis.plot(x, -y, **guide)
        top, bottom = (0.35, -0.35) if kind == "coupler" else (0.55, -0.55)
        port(axis, -0.9, top, "o1", "left")
        port(axis, -0.9, bottom, "o2", "left")
        port(axis, 0.9, bottom, "o3", "right")
        port(axis, 0.9, top, "o4", "right")

    axis = panel("coupler",
                 "through (bar, solid) o1–o4, o2–o3\ncross (dashed) o1–o3, o2–o4, times i")
    four_port(axis, "coupler")
    axis = panel("directional-coupler",
                 "through (bar) o1–o4, o2–o3\ncross o1–o3, o2–o4, times i")
    four_port(axis, "directional")

    axis = panel("y-branch",
                 "o1 to o2 and o1 to o3, half the power each;\nnothing between o2 and o3")
    x = np.linspace(-0.1, 0.9, 100)
    arm = 0.5 * np.clip((x + 0.1) / 0.7, 0, 1) ** 1.5
    axis.plot([-0.9, -0.1], [0.05, 0.05], **guide)
    axis.plot(x, 0.05 + arm, **guide)
    axis.plot(x, 0.05 - arm, **guide)
    port(axis, -0.9, 0.05, "o1", "left")
    port(axis, 0.9, 0.55, "o2", "right")
    port(axis, 0.9, -0.45, "o3", "right")

    def ring(axis, centre_y):
        t = np.linspace(0, 2 * np.pi, 200)
        axis.plot(0.38 * np.cos(t), centre_y + 0.38 * np.sin(t), **guide)

    axis = panel("ring-all-pass", "in to through, and back")
    axis.plot([-0.9, 0.9], [-0.45, -0.45], **guide)
    ring(axis, 0.05)
    port(axis, -0.9, -0.45, "in", "left")
    port(axis, 0.9, -0.45, "through", "right")

    axis = panel("ring-add-drop",
                 "in to through (bus), in to drop (ring);\nadd to drop, add to through")
    axis.plot([-0.9, 0.9], [-0.55, -0.55], **guide)
    axis.plot([-0.9, 0.9], [0.55, 0.55], **guide)
    ring(axis, 0.0)
    port(axis, -0.9, -0.55, "in", "left")
    port(axis, 0.9, -0.55, "through", "right")
    port(axis, -0.9, 0.55, "drop", "left")
    port(axis, 0.9, 0.55, "add", "right")

    axis = panel("terminator", "S = 0: absorbs what enters")
    axis.plot([-0.9, 0.2], [0.15, 0.15], **guide)
    axis.add_patch(plt.Polygon([(0.2, 0.35), (0.2, -0.05), (0.55, 0.15)], color="0.25"))
    port(axis, -0.9, 0.15, "o1", "left")

    for kind, names, note in [
            ("touchstone", ["o1", "o2", "…", "on"], "the file's n ports, S as in the file"),
            ("fixed", ["ports[0]", "ports[1]", "…"], "the names of its ports list, S as given")]:
        axis = panel(kind, note)
        axis.add_patch(plt.Rectangle((-0.35, -0.6), 0.7, 1.2, fill=False, linewidth=1.5))
        for k, name in enumerate(names):
            y = 0.4 - 0.27 * k
            if name == "…":
                axis.text(-0.55, y, "⋮", ha="center", va="center", fontsize=12)
                continue
            axis.plot([-0.75, -0.35], [y, y], **guide)
            port(axis, -0.75, y, name, "left")

    for axis in panels:
        axis.axis("off")
    figure.tight_layout()
    figure.savefig(picture, dpi=90)
    print(f"{picture} ({picture.stat().st_size // 1000} kB)")


def main() -> int:
    images = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else ROOT / "docs" / "images"
    images.mkdir(parents=True, exist_ok=True)
    example_pictures(images)
    port_diagrams(images / "component_ports.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
