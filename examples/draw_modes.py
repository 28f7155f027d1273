"""Draws a modes run folder: the permittivity of the cross-section its modes were found on (the
plane across the guide, x-z when they travel along y, y-z along x) and the first two modes'
intensity |E|^2 on that plane.

Usage: draw_modes.py RUN_FOLDER [PICTURE.png]. Needs matplotlib (examples/requirements.txt); without
it the picture is skipped with a message and the script still succeeds. A folder of another kind of
run is refused with a message.
"""

import json
import pathlib
import sys


def raster_image(raster):
    nx, ny = raster["nx"], raster["ny"]
    values = raster["values"]
    # Rows run from the bottom up: row i holds values[i * nx : (i + 1) * nx].
    return [values[i * nx:(i + 1) * nx] for i in range(ny)]


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    folder = pathlib.Path(sys.argv[1])
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else folder / "modes.png"
    # A last line without its line feed was cut short as it was written: it is left out.
    with open(folder / "events.jsonl", encoding="utf-8") as log:
        events = [json.loads(line) for line in log if line.endswith("\n")]
    kind = events[0].get("kind") if events else None
    if kind != "modes":
        but = f" but a {kind} run" if kind else ""
        print(f"{folder}: not a modes run{but}", file=sys.stderr)
        return 1
    permittivity = next((e for e in events if e["type"] == "permittivity"), None)
    modes = [e for e in events if e["type"] == "mode"][:2]
    if permittivity is None or not modes:
        print(f"{folder}: the run wrote no modes to draw", file=sys.stderr)
        return 1
    for mode in modes:
        n = mode["effective_index"]
        print(f"{mode['label']}: n_eff = {n[0]:.4f}, TE fraction {mode['te_fraction']:.3f}")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib isn't installed, so no picture was drawn "
              "(pip install -r examples/requirements.txt)")
        return 0
    panels = [("permittivity", permittivity["raster"], "viridis")]
    panels += [(f"{m['label']}, n_eff {m['effective_index'][0]:.4f}", m["intensity"], "magma")
               for m in modes]
    figure, axes = plt.subplots(len(panels), 1, figsize=(6, 2.2 * len(panels)), squeeze=False)
    across, up = permittivity["axes"]
    for axis, (title, raster, colours) in zip(axes[:, 0], panels):
        extent = (raster["x0"], raster["x1"], raster["y0"], raster["y1"])
        shown = axis.imshow(raster_image(raster), origin="lower", extent=extent, cmap=colours,
                            aspect="auto")
        axis.set_title(title)
        axis.set_xlabel(f"{across} (um)")
        axis.set_ylabel(f"{up} (um)")
        figure.colorbar(shown, ax=axis)
    figure.tight_layout()
    figure.savefig(picture, dpi=120)
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
