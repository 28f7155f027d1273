"""read_touchstone() and write_touchstone() through the Python API, with scikit-rf as the reference
reader and writer."""

import glob
import inspect
import os
import pathlib
import signal
import stat
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quenlight
from conftest import peer_missing
from quenlight import errors

try:
    import skrf
except ImportError:
    peer_missing("scikit-rf is not installed", module_level=True)

C = 299792458.0
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "touchstone"


def random_s(rng, points, n):
    return rng.uniform(-1, 1, (points, n, n)) + 1j * rng.uniform(-1, 1, (points, n, n))


def frequencies_hz(result):
    return C / (result["wavelength_um"] * 1e-6)


def test_signatures():
    assert str(inspect.signature(quenlight.read_touchstone)) == "(path, convention)"
    assert (
        str(inspect.signature(quenlight.write_touchstone))
        == "(path, ports, wavelength_um, s, convention, significant_digits)"
    )


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5])
@pytest.mark.parametrize("convention", ["physics", "engineering"])
@pytest.mark.parametrize("digits", [None, 17, 4])
def test_write_then_read(tmp_path, n, convention, digits):
    rng = np.random.default_rng(n)
    wavelengths = np.array([1.5, 1.6, 1.55, 1.52])
    s = random_s(rng, len(wavelengths), n)
    path = tmp_path / f"a.s{n}p"
    ports = tuple(f"p{k}" for k in range(n))
    assert quenlight.write_touchstone(path, ports, wavelengths, s, convention, digits) is None
    back = quenlight.read_touchstone(str(path), convention.upper())
    assert list(back) == ["ports", "wavelength_um", "s"]
    assert back["ports"] == [f"o{k + 1}" for k in range(n)]
    order = np.argsort(-wavelengths, kind="stable")  # by increasing frequency
    np.testing.assert_allclose(back["wavelength_um"], wavelengths[order], rtol=1e-15)
    assert back["s"].shape == (len(wavelengths), n, n) and back["s"].dtype == np.complex128
    # Shortest and 17 digits read back exactly; 4 digits to half a unit of the 4th digit.
    tolerance = 0 if digits != 4 else 5e-4
    np.testing.assert_allclose(back["s"], s[order], rtol=tolerance, atol=0)
    # Read in the other convention, the values are conjugated.
    other = "physics" if convention == "engineering" else "engineering"
    np.testing.assert_allclose(quenlight.read_touchstone(path, other)["s"], np.conj(back["s"]))
    back["s"][0, 0, 0] = 42  # the arrays are the caller's own
    assert quenlight.read_touchstone(path, convention)["s"][0, 0, 0] != 42


@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("form", ["ri", "ma", "db"])
@pytest.mark.parametrize("version", ["1.0", "2.0"])
def test_reads_what_scikit_rf_writes(tmp_path, n, form, version):
    rng = np.random.default_rng(10 * n)
    frequency = skrf.Frequency(1, 3, 7, unit="GHz")
    network = skrf.Network(frequency=frequency, s=random_s(rng, 7, n), name="net")
    network.write_touchstone(filename="net", dir=str(tmp_path), form=form, version=version)
    (path,) = glob.glob(str(tmp_path / "net.*"))
    reference = skrf.Network(path)
    ours = quenlight.read_touchstone(path, "physics")
    np.testing.assert_allclose(frequencies_hz(ours), reference.f, rtol=1e-15)
    np.testing.assert_allclose(ours["s"], reference.s, rtol=1e-13, atol=1e-15)
    np.testing.assert_allclose(ours["s"], network.s, rtol=1e-12, atol=1e-14)


SHIPPED = sorted(glob.glob(os.path.join(os.path.dirname(skrf.__file__), "data", "*.s*p")))


@pytest.mark.parametrize("path", SHIPPED, ids=[os.path.basename(p) for p in SHIPPED])
def test_reads_the_files_scikit_rf_ships(path):
    reference = skrf.Network(path)
    ours = quenlight.read_touchstone(path, "physics")
    np.testing.assert_allclose(frequencies_hz(ours), reference.f, rtol=1e-15)
    np.testing.assert_allclose(ours["s"], reference.s, rtol=1e-14, atol=1e-15)


def test_shipped_files_were_found():
    assert len(SHIPPED) >= 10


@pytest.mark.parametrize("n", [1, 2, 3, 5])
@pytest.mark.parametrize("digits", [None, 6])
def test_scikit_rf_reads_our_version_2(tmp_path, n, digits):
    rng = np.random.default_rng(100 + n)
    wavelengths = np.linspace(1.5, 1.6, 9)
    s = random_s(rng, len(wavelengths), n)
    path = tmp_path / f"ours.s{n}p"
    quenlight.write_touchstone(path, [f"p{k}" for k in range(n)], wavelengths, s, "engineering", digits)
    reference = skrf.Network(str(path))
    order = np.argsort(-wavelengths)
    np.testing.assert_allclose(reference.f, C / (wavelengths[order] * 1e-6), rtol=1e-15)
    rtol = 0 if digits is None else 5e-6
    # scikit-rf keeps the file's engineering-convention values: the conjugates of ours.
    np.testing.assert_allclose(reference.s, np.conj(s[order]), rtol=rtol, atol=0)


def fixture_values(points, n):
    k, r, c = np.meshgrid(np.arange(points), np.arange(n), np.arange(n), indexing="ij")
    return (0.1 * (r + 1) + 0.01 * c + 0.001 * k) + 1j * (0.02 * k - 0.05 * c - 0.03 * r)


@pytest.mark.parametrize(
    "name, frequencies",
    [
        ("v1_one_port.s1p", [1e9, 2e9, 3e9]),
        ("v1_two_port.s2p", [1e6, 1.5e6, 2e6]),
        ("v1_three_port.s3p", [1e9, 2e9, 3e9]),
        ("v1_five_port.s5p", [1e9, 2e9]),
    ],
)
def test_scikit_rf_reads_our_version_1(name, frequencies):
    # Files made by our Version 1 writer (a C++ test keeps them identical to its output).
    path = str(DATA / name)
    reference = skrf.Network(path)
    n = reference.s.shape[1]
    np.testing.assert_allclose(reference.f, frequencies, rtol=1e-15)
    np.testing.assert_allclose(reference.s, fixture_values(len(frequencies), n), rtol=1e-14)
    np.testing.assert_allclose(quenlight.read_touchstone(path, "physics")["s"], reference.s, rtol=1e-15)


def test_write_refusals(tmp_path):
    path = tmp_path / "a.s2p"
    s = np.zeros((3, 2, 2), complex)
    wavelengths = np.array([1.5, 1.55, 1.6])
    with pytest.raises(ValueError, match=r"^s must have the shape \(nλ, n, n\) = \(3, 3, 3\), not \[3, 2, 2\]$"):
        quenlight.write_touchstone(path, ["a", "b", "c"], wavelengths, s, "physics", None)
    with pytest.raises(OverflowError):
        quenlight.write_touchstone(path, ["a", "b"], wavelengths, s, "physics", -1)
    with pytest.raises(TypeError):
        quenlight.write_touchstone(path, "ab", wavelengths, s, "physics", None)
    with pytest.raises(errors.InvalidValue) as precision:
        quenlight.write_touchstone(path, ["a", "b"], wavelengths, s, "physics", 18)
    assert (precision.value.what, precision.value.reason) == (
        "touchstone precision",
        "takes 1 to 17 significant digits, not 18",
    )
    with pytest.raises(errors.InvalidValue) as convention:
        quenlight.write_touchstone(path, ["a", "b"], wavelengths, s, "rf", None)
    assert convention.value.what == "time convention"
    with pytest.raises(errors.InvalidValue) as wavelength:
        quenlight.write_touchstone(path, ["a", "b"], np.array([1.5, 0.0, 1.6]), s, "physics", None)
    assert wavelength.value.reason == "must be positive and finite, got 0 um"
    with pytest.raises(errors.InvalidValue) as repeated:
        quenlight.write_touchstone(path, ["a", "b"], np.array([1.55, 1.6, 1.55]), s, "physics", None)
    assert str(repeated.value) == (
        "invalid touchstone data: frequencies must increase, but 193414489032258.06 Hz follows "
        "193414489032258.06 Hz"
    )
    assert repeated.value.what == "touchstone data"
    assert not path.exists()
    quenlight.write_touchstone(path=path, ports=["a", "b"], wavelength_um=wavelengths, s=s,
                               convention="physics", significant_digits=None)
    assert path.exists()


def test_read_errors(tmp_path):
    with pytest.raises(errors.InvalidValue) as convention:
        quenlight.read_touchstone(tmp_path / "missing.s1p", "rf")
    assert convention.value.what == "time convention"
    with pytest.raises(errors.IoError):
        quenlight.read_touchstone(tmp_path / "missing.s1p", "physics")
    with pytest.raises(errors.IoError):
        quenlight.read_touchstone(tmp_path, "physics")
    bad = tmp_path / "bad.s1p"
    bad.write_text("# RI\n1 2\n")
    with pytest.raises(errors.ParseError) as parse:
        quenlight.read_touchstone(bad, "physics")
    assert parse.value.what == f"{bad}, line 2"
    z = tmp_path / "z.s1p"
    z.write_text("# Z RI\n1 50 0\n")
    with pytest.raises(errors.InvalidValue, match="holds Z-parameters"):
        quenlight.read_touchstone(z, "physics")


def write_one(path, s=np.full((1, 2, 2), 0.5 + 0.25j)):
    quenlight.write_touchstone(path, ["a", "b"], np.array([1.55]), s, "physics", None)


def test_write_destinations(tmp_path):
    # What each kind of destination becomes: the reference is the text written to a new file.
    write_one(tmp_path / "new.s2p")
    text = (tmp_path / "new.s2p").read_text()
    (tmp_path / "old.s2p").write_text("old")
    link = tmp_path / "link.s2p"
    link.symlink_to("old.s2p")
    dangling = tmp_path / "dangling.s2p"
    dangling.symlink_to("made.s2p")
    fifo = tmp_path / "fifo.s2p"
    os.mkfifo(fifo)
    for path in (link, dangling):
        write_one(path)
        assert path.is_symlink() and path.read_text() == text
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()))
    reader.start()
    write_one(fifo)
    reader.join()
    assert received == [text] and fifo.is_fifo()
    read_only = tmp_path / "read-only.s2p"
    read_only.write_text("kept")
    read_only.chmod(0o444)
    folder = tmp_path / "folder.s2p"
    folder.mkdir()
    refusals = [(folder, "Is a directory")]
    if os.geteuid() == 0:
        write_one(read_only)  # root may write it, as the system lets it
        assert read_only.read_text() == text
    else:
        refusals.append((read_only, "Permission denied"))
    for path, reason in refusals:
        with pytest.raises(errors.IoError) as refused:
            write_one(path)
        assert (str(refused.value), refused.value.path, refused.value.reason) == (
            f"{path}: {reason}", str(path), reason)
    assert read_only.stat().st_mode & 0o777 == 0o444
    with pytest.raises(errors.InvalidValue) as named:
        write_one(tmp_path / "a.s3p")
    assert (named.value.what, named.value.reason) == (
        "touchstone file name",
        "a.s3p names a 3-port file, but the data is 2-port: name it .s2p or give it another "
        "extension")
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "dangling.s2p", "fifo.s2p", "folder.s2p", "link.s2p", "made.s2p", "new.s2p", "old.s2p",
        "read-only.s2p"]


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device takes root")
def test_write_into_a_device(tmp_path):
    # The null device's numbers, made in the scratch folder: written into, and still a device.
    device = tmp_path / "null.s2p"
    os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    write_one(device)
    info = os.lstat(device)
    assert stat.S_ISCHR(info.st_mode) and info.st_rdev == os.makedev(1, 3)
    assert [p.name for p in tmp_path.iterdir()] == ["null.s2p"]


LIMITED_WRITER = """
import resource
import signal
import sys
import numpy as np
import quenlight
from quenlight import errors
# The limit is this process's own; past it a write fails with EFBIG instead of ending the process.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
points = 20_000
try:
    quenlight.write_touchstone(sys.argv[1], ["a", "b"], np.linspace(1.5, 1.6, points),
                               np.full((points, 2, 2), 0.25 + 0.5j), "physics", None)
except errors.IoError as error:
    print(error.reason)
"""


def test_a_file_written_in_place_keeps_its_old_text_when_the_new_one_cannot_fit(tmp_path):
    # A second name makes the writer write the file where it is. A text beyond the process's
    # file-size limit is refused before a byte of the old one changes.
    first, second = tmp_path / "a.s2p", tmp_path / "b.s2p"
    old = "".join(f"! old line {k}\n" for k in range(1000))
    first.write_text(old)
    os.link(first, second)
    child = subprocess.run([sys.executable, "-c", LIMITED_WRITER, str(first)],
                           capture_output=True, text=True, check=False)
    assert (child.returncode, child.stdout, child.stderr) == (0, "File too large\n", "")
    assert first.read_text() == old and second.read_text() == old
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.s2p", "b.s2p"]


KILLED_WRITER = """
import sys
import numpy as np
import quenlight
folder, points = sys.argv[1], 4000
s = np.full((points, 4, 4), 0.25 + 0.5j)
wavelengths = np.linspace(1.5, 1.6, points)
for k in range(10**6):
    quenlight.write_touchstone(f"{folder}/t{k}.s4p", ["a", "b", "c", "d"], wavelengths, s,
                               "physics", None)
"""


def test_a_writer_killed_while_writing_leaves_only_complete_files(tmp_path):
    writer = subprocess.Popen([sys.executable, "-c", KILLED_WRITER, str(tmp_path)])
    try:
        deadline = time.monotonic() + 60
        while not (tmp_path / "t2.s4p").exists() and writer.poll() is None:
            assert time.monotonic() < deadline, "the writer made no file in 60 s"
            time.sleep(0.01)
        time.sleep(0.05)
    finally:
        writer.send_signal(signal.SIGKILL)
        writer.wait()
    names = sorted(p.name for p in tmp_path.iterdir())
    assert all(name.startswith("t") and name.endswith(".s4p") for name in names), names
    for name in names:
        assert quenlight.read_touchstone(tmp_path / name, "physics")["s"].shape == (4000, 4, 4)
