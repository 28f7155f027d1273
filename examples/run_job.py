"""Runs a job file into a run folder and shows where the folder is and what it holds."""

import json
import pathlib
import sys

import quenlight

EXAMPLES = pathlib.Path(__file__).resolve().parent


def main() -> None:
    job = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else EXAMPLES / "ring.toml"
    runs_dir = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else EXAMPLES.parent / "runs"
    runs_dir.mkdir(parents=True, exist_ok=True)

    quenlight.check_job(job, None, "toml")
    result = quenlight.run_job(job, None, "toml", runs_dir, 600.0)

    print(f"\nran {job.name} into {result['dir']}")
    for path in sorted(result["dir"].iterdir()):
        print(f"  {path.name:14} {path.stat().st_size:>10} bytes")
    print("events:")
    for text in result["events"]:
        event = json.loads(text)
        kind = event["type"]
        if kind == "permittivity":
            raster = event["raster"]
            values = raster["values"]
            print(f"  {kind}: {event['view']}, {raster['nx']} x {raster['ny']} cells, "
                  f"eps from {min(values):.3f} to {max(values):.3f}")
        elif kind == "scene":
            layers = ", ".join(layer["name"] for layer in event["layers"])
            print(f"  {kind}: layers {layers}, {len(event['shapes'])} shapes")
        elif kind == "mode":
            n = event["effective_index"]
            print(f"  {kind}: {event['label']}, n_eff {n[0]:.4f}, TE fraction "
                  f"{event['te_fraction']:.3f}")
        elif kind == "mode_field":
            values = event["values"]
            print(f"  {kind}: {event['label']}, {event['component']} on {values['nx']} x "
                  f"{values['ny']} cells, from {min(values['values']):.3f} to "
                  f"{max(values['values']):.3f}")
        elif kind == "solver":
            cells = " x ".join(str(n) for n in event["cells"])
            print(f"  {kind}: {event['module']}, {cells} cells of {event['step_um'] * 1000:g} nm, "
                  f"{event['unknowns']} unknowns")
        elif kind == "solve_error":
            print(f"  {kind}: {event['measure']} {event['error']:.1e} at {event['value']:g}")
        elif kind == "started":
            print(f"  {kind}: {event['job']} ({event['kind']})")
        elif kind == "finished":
            print(f"  {kind}: stopped {event['stopped']}, {event['seconds']:.3f} s")
        else:
            print(f"  {kind}: {', '.join(list(event)[1:])}")


if __name__ == "__main__":
    main()
