"""The fdtd job the memory and stop benchmarks share: a 500 nm silicon strip on 220 nm SOI over a
6 x 4 um window, with a mode source at x = 1.5 um and a mode monitor at x = 4.5 um over 11
wavelengths from 1.5 to 1.6 um."""


def strip_with_mode_planes(name, dimensions, step_nm, time_um):
    """The job's TOML text, at cells of `step_nm` and stopped after `time_um` of light travel."""
    return f"""name = "{name}"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
dimensions = {dimensions}
wavelength_um = 1.55
x_um = [0, 6]
y_um = [-2, 2]
step_nm = {step_nm}
[task.stop]
until = "time"
time_um = {time_um}
[task.spectrum]
from_um = 1.5
to_um = 1.6
points = 11
[[task.rect]]
layer = "Si"
center_um = [3, 0]
size_um = [8, 0.5]
[[task.source]]
type = "mode"
normal = "x"
at_um = 1.5
[[task.monitor]]
type = "mode"
name = "out"
normal = "x"
at_um = 4.5
"""
