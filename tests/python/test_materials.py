"""materials(), refractive_index() and group_index() through the Python API."""

import inspect

import numpy as np
import pytest

import quenlight
from quenlight import errors


def test_listing():
    listing = quenlight.materials()
    assert [m["id"] for m in listing][:3] == ["sio2", "si3n4", "si"]
    assert listing == quenlight.materials()
    silica = listing[0]
    assert list(silica) == ["id", "name", "formula", "models"]
    assert silica["formula"] == "SiO₂"
    first, second = silica["models"]
    assert list(first) == [
        "id", "name", "default", "axes", "range_um", "temperature_k", "composition", "accuracy", "sources",
    ]
    assert (first["id"], first["default"], second["default"]) == ("silica-1965", True, False)
    assert first["range_um"] == (0.21, 3.71) and first["axes"] == ["isotropic"]
    assert (second["temperature_k"], second["composition"]) == (295.0, None)
    assert "doi:10.1364/JOSA.55.001205, Eq. (1), Table I" in first["sources"][0]
    for material in listing:
        assert sum(model["default"] for model in material["models"]) == 1


@pytest.mark.parametrize(
    "material, kwargs, expected",
    [
        ("sio2", {}, 1.44402),
        ("sio2", {"model": "silica-2006"}, 1.44443),
        ("sio2", {"model": "silica-2006", "temperature_k": 30}, 1.44310),
        ("si3n4", {}, 1.99628),
    ],
)
def test_published_values(material, kwargs, expected):
    n = quenlight.refractive_index(material, np.array([1.55]), **kwargs)
    assert n.dtype == np.complex128 and n.shape == (1,)
    assert n[0].real == pytest.approx(expected, abs=5e-6)  # the published values' five decimals


def test_silicon_at_its_table_knot():
    knot = np.array([1.55])
    listing = {m["id"]: m for m in quenlight.materials()}
    low, high = listing["si"]["models"][0]["range_um"]
    assert low <= 1.55 <= high
    assert quenlight.refractive_index("si", knot)[0].real == pytest.approx(3.4757, abs=5e-5)


def test_group_index_is_n_minus_lambda_slope():
    lam, h = 1.55, 1e-4
    n = quenlight.refractive_index("sio2", np.array([lam - h, lam, lam + h])).real
    g = quenlight.group_index("sio2", np.array([lam]))
    assert g.dtype == np.float64
    # A central difference: truncation ~h²·n''' and rounding ~1e-16/h, both below 1e-8.
    assert g[0] == pytest.approx(n[1] - lam * (n[2] - n[0]) / (2 * h), abs=1e-8)


def test_outside_validity_carries_its_fields():
    with pytest.raises(errors.OutsideValidity) as caught:
        quenlight.refractive_index("sio2", np.array([1.55, 5.0]))
    e = caught.value
    assert str(e) == "SiO2 is only valid from 0.21 to 3.71 um, not at 5 um"
    assert (e.material, e.wavelength_um, e.shortest_um, e.longest_um) == ("SiO2", 5.0, 0.21, 3.71)


@pytest.mark.parametrize(
    "args, kwargs, what, reason",
    [
        (("Si", [1.55]), {}, "material", 'no "Si" in the catalogue, which has sio2, si3n4, si, gaas, algaas, ingap, inp, aln, algan, linbo3, linbo3-mgo'),
        (("sio2", [1.55]), {"model": "x"}, "index model", 'sio2 has no model "x", only silica-1965, silica-2006'),
        (("sio2", [1.55]), {"axis": "ordinary"}, "axis", 'Silica 1965 (sio2) has the axes isotropic, not "ordinary"'),
        (("sio2", [1.55, -1.0]), {}, "wavelength", "must be positive and finite, got -1 um"),
        (("sio2", [0.0]), {}, "wavelength", "must be positive and finite, got 0 um"),
    ],
)
def test_invalid_values(args, kwargs, what, reason):
    material, wavelengths = args
    for function in (quenlight.refractive_index, quenlight.group_index):
        with pytest.raises(errors.InvalidValue) as caught:
            function(material, np.array(wavelengths), **kwargs)
        assert (caught.value.what, caught.value.reason) == (what, reason)
        assert str(caught.value) == f"invalid {what}: {reason}"


@pytest.mark.parametrize(
    "value, expected",
    [
        (1.55, "'float' object is not an instance of 'ndarray'"),
        ([1.55], "'list' object is not an instance of 'ndarray'"),
        (
            np.array([1.55], np.float32),
            "expected a 1-D float64 array, got a 1-D float32 array of shape [1]",
        ),
        (None, "'None' is not an instance of 'ndarray'"),
    ],
)
def test_wavelengths_must_be_float64_arrays(value, expected):
    with pytest.raises(TypeError) as caught:
        quenlight.refractive_index("sio2", value)
    assert str(caught.value) == expected
    assert caught.value.__notes__ == ["while processing 'wavelength_um'"]


def test_layouts_and_call_forms_agree():
    base = np.linspace(0.5, 3.0, 40)
    expected = quenlight.refractive_index("sio2", base[::3].copy())
    for view in (base[::3], base[::-1].copy()[::-1][::3], np.repeat(base, 2)[::6]):
        assert np.array_equal(quenlight.refractive_index("sio2", view), expected)
    assert np.array_equal(
        quenlight.refractive_index(wavelength_um=base, material="sio2", model=None, axis=None,
                                   temperature_k=None, composition=None),
        quenlight.refractive_index("sio2", base),
    )
    assert quenlight.group_index("sio2", np.array([])).shape == (0,)


def test_materials_takes_no_arguments():
    with pytest.raises(TypeError):
        quenlight.materials(1)
    with pytest.raises(TypeError):
        quenlight.materials(x=1)


def test_signatures_and_docstrings():
    signature = inspect.signature(quenlight.refractive_index)
    assert list(signature.parameters) == [
        "material", "wavelength_um", "model", "axis", "temperature_k", "composition",
    ]
    assert [p.default for p in signature.parameters.values()][2:] == [None] * 4
    assert quenlight.group_index.__doc__ == "The bulk group index of a material at each wavelength (µm)."
    assert str(inspect.signature(quenlight.materials)) == "()"


def test_threads_get_the_same_answers():
    import threading

    wavelengths = np.linspace(0.5, 3.5, 200_001)
    expected = quenlight.refractive_index("sio2", wavelengths)
    barrier = threading.Barrier(4)
    results = [None] * 4

    def work(i):
        barrier.wait()
        results[i] = quenlight.refractive_index("sio2", wavelengths)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, expected) for r in results)
