"""The eleven catalogue materials through the Python API: the listing, published values, every
model recomputed from its printed coefficients by independent NumPy code, and the refusals at and
beyond every bound."""

import math

import numpy as np
import pytest
from scipy.interpolate import CubicSpline

import quenlight
from quenlight import errors

IDS = ["sio2", "si3n4", "si", "gaas", "algaas", "ingap", "inp", "aln", "algan", "linbo3", "linbo3-mgo"]


def n_at(material, wavelength_um, **kwargs):
    return quenlight.refractive_index(material, np.array([wavelength_um]), **kwargs)[0]


def listing():
    return {m["id"]: m for m in quenlight.materials()}


def test_listing_has_all_eleven_in_catalogue_order():
    materials = quenlight.materials()
    assert [m["id"] for m in materials] == IDS
    by_id = {m["id"]: m for m in materials}
    models = {k: [(x["id"], x["default"], x["axes"]) for x in m["models"]] for k, m in by_id.items()}
    two = ["ordinary", "extraordinary"]
    assert models["gaas"] == [("gaas-2003", True, ["isotropic"]), ("below-gap-2000-gaas", False, ["isotropic"])]
    assert models["algaas"] == [("below-gap-2000", True, ["isotropic"]), ("alloy-1974", False, ["isotropic"])]
    assert [x[0] for x in models["ingap"]] == [
        "lattice-matched-1986", "ingap-layers-2002-sellmeier", "ingap-layers-2002-table",
    ]
    assert models["inp"] == [("inp-prism-1965-298k", True, ["isotropic"]), ("inp-prism-1965-77k", False, ["isotropic"])]
    assert models["aln"] == [("aln-polar-2015-al-polar", True, two), ("aln-polar-2015-n-polar", False, two)]
    assert [x[0] for x in models["algan"]] == [f"algan-films-2013-sample-{i}" for i in range(1, 10)]
    assert [x[1] for x in models["algan"]] == [True] + [False] * 8
    assert [x[2] for x in models["algan"]] == [two] * 7 + [["ordinary"], two]
    assert models["linbo3"] == [("niobate-1997-congruent", True, two), ("congruent-1997", False, ["extraordinary"])]
    assert models["linbo3-mgo"] == [
        ("niobate-1997-mgo", True, two),
        ("mgo-niobate-2008-e", False, ["extraordinary"]),
        ("mgo-niobate-2008-o", False, ["ordinary"]),
    ]
    assert [m["formula"] for m in materials[3:]] == [
        "GaAs", "AlₓGa₁₋ₓAs", "In₀.₄₉Ga₀.₅₁P", "InP", "AlN", "AlₓGa₁₋ₓN", "LiNbO₃", "MgO:LiNbO₃",
    ]
    assert by_id["algan"]["models"][7]["name"] == "Al0.105Ga0.895N, N-polar (sample 8)"
    assert by_id["inp"]["models"][1]["name"] == "InP prism 1965, 77 K"


@pytest.mark.parametrize(
    "material, model, range_um, temperature_k, composition",
    [
        ("gaas", "gaas-2003", (0.97, 17.0), 295.15, None),
        ("gaas", "below-gap-2000-gaas", (0.8880395201916278, 3.0), 296.15, None),
        ("algaas", "below-gap-2000", (0.6764801337709034, 3.0), 296.15, 0.3),
        ("algaas", "alloy-1974", (0.6933463818364837, 1.7), None, 0.3),
        ("ingap", "lattice-matched-1986", (0.9537246153846154, 2.0664033333333336), None, 0.0),
        ("ingap", "ingap-layers-2002-sellmeier", (0.6888011111111112, 24.79684), None, None),
        ("ingap", "ingap-layers-2002-table", (0.2254258181818182, 0.6525484210526317), None, None),
        ("inp", "inp-prism-1965-298k", (0.925255223880597, 2.0664033333333336), None, None),
        ("inp", "inp-prism-1965-77k", (0.8811954513148543, 2.0664033333333336), None, None),
        ("aln", "aln-polar-2015-n-polar", (0.4, 0.9), None, None),
        ("algan", "algan-films-2013-sample-9", (0.4579, 1.064), None, None),
        ("linbo3", "congruent-1997", (0.4, 5.0), 297.65, None),
        ("linbo3-mgo", "mgo-niobate-2008-e", (0.5, 4.0), 297.65, None),
        ("linbo3-mgo", "mgo-niobate-2008-o", (0.5, 1.62), 297.65, None),
    ],
)
def test_listed_ranges_and_reference_values(material, model, range_um, temperature_k, composition):
    row = next(m for m in listing()[material]["models"] if m["id"] == model)
    assert row["range_um"][0] == pytest.approx(range_um[0], rel=1e-15)
    assert row["range_um"][1] == pytest.approx(range_um[1], rel=1e-15)
    assert (row["temperature_k"], row["composition"]) == (temperature_k, composition)


def test_sources_name_citation_and_doi():
    by_id = listing()
    assert by_id["gaas"]["models"][0]["sources"] == [
        "T. Skauli, P. S. Kuo, K. L. Vodopyanov, T. J. Pinguet, O. Levi, L. A. Eyres, J. S. Harris, "
        "M. M. Fejer, B. Gerard, L. Becouarn and E. Lallier, J. Appl. Phys. 94, 6447 (2003), "
        "doi:10.1063/1.1621740, Eq. (12), Table II"
    ]
    mgo = by_id["linbo3-mgo"]["models"][0]["sources"]
    assert len(mgo) == 2 and mgo[1].endswith("doi:10.1007/s00340-008-2998-2, Sec. 4.3.1 (the exchanged columns)")


# The values the sources (and their catalogue entries) quote; each tolerance is half a unit of the
# last digit quoted (for InP the quoted n² ≈ 10.023, whose ±0.0005 is ±8e-5 in n).
@pytest.mark.parametrize(
    "material, kwargs, wavelength_um, expected, tolerance",
    [
        ("linbo3", {"axis": "ordinary"}, 1.55, 2.21111, 5e-6),
        ("linbo3", {"axis": "extraordinary"}, 1.55, 2.13756, 5e-6),
        ("linbo3", {"axis": "ordinary"}, 0.4, 2.43927, 5e-6),
        ("linbo3", {"model": "congruent-1997"}, 1.55, 2.13786, 5e-6),
        ("linbo3", {"model": "congruent-1997", "temperature_k": 523.15}, 1.55, 2.14947, 5e-6),
        ("linbo3-mgo", {"axis": "ordinary"}, 1.55, 2.20817, 5e-6),
        ("linbo3-mgo", {"axis": "extraordinary"}, 1.55, 2.12993, 5e-6),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-e"}, 1.55, 2.13057, 5e-6),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o"}, 1.55, 2.20881, 5e-6),
        ("inp", {}, 1.55, math.sqrt(10.023), 8e-5),
        ("inp", {"model": "inp-prism-1965-77k"}, 1.55, 3.133, 5e-4),
        ("ingap", {"model": "ingap-layers-2002-sellmeier"}, 1.55, 3.105, 5e-4),
        ("ingap", {"model": "ingap-layers-2002-table"}, 1.239842 / 2.0, 3.612 + 0.123j, 0),
    ],
)
def test_published_values(material, kwargs, wavelength_um, expected, tolerance):
    n = n_at(material, wavelength_um, **kwargs)
    assert abs(n - expected) <= tolerance


# --- Independent recomputation from the printed coefficients -------------------------------------

def gaas_2003(lam, t):
    e = 1.239842 / lam
    dt = t - 295.15
    e0 = 1.425 - 0.00037164 * dt - 7.497e-7 * dt**2
    e1 = 2.400356 - 0.00051458 * dt
    e2 = 7.691979 - 0.00046545 * dt
    e3 = 0.034303 + 0.00001136 * dt
    n2 = (1 + 0.689578 / np.pi * np.log((e1**2 - e**2) / (e0**2 - e**2))
          + 12.99386 / np.pi * np.log((e2**2 - e**2) / (e1**2 - e**2)) + 0.00218176 / (e3**2 - e**2))
    return np.sqrt(n2)


def below_gap(lam, x, t):
    e = 1 / lam  # µm⁻¹
    kt2 = 2 * 8.61708e-5 * t  # 2 k_B T in eV, k_B as the source's 1.723416e-4/2
    gap = 1.5192 + 1.8 * 0.0159 * (1 - 1 / np.tanh(0.0159 / kt2)) + 1.1 * 0.0336 * (1 - 1 / np.tanh(0.0336 / kt2))
    poly = np.polynomial.polynomial.polyval
    a = poly(x, [5.9613 + 7.178e-4 * t - 0.953e-6 * t**2, -16.159, 43.511, -71.317, 57.535, -17.451])
    c1 = poly(x, [21.5647, 113.74, -122.5, 108.401, -47.318, 0])
    e1sq = poly(x, [4.7171 - 3.237e-4 * t - 1.358e-6 * t**2, 11.006, -3.08])
    c0 = 1 / poly(x, [50.535, -150.7, -62.209, 797.16, -1125, 503.79])
    e0 = gap / 1.239856 + 1.1308 * x + 0.1436 * x**2
    n2 = (a + c0 / (e0**2 - e**2) + c1 / (e1sq - e**2) + (1 - x) * 1.55e-3 / (0.724e-3 - e**2)
          + x * 2.61e-3 / (1.331e-3 - e**2))
    return np.sqrt(n2)


def alloy_1974(lam, x):
    e = 1.239842 / lam
    e0 = 3.65 + 0.871 * x + 0.179 * x**2
    ed = 36.1 - 2.45 * x
    eg = 1.424 + 1.266 * x + 0.26 * x**2
    ef2 = 2 * e0**2 - eg**2
    eta = np.pi * ed / (2 * e0**3 * (e0**2 - eg**2))
    m1 = eta / (2 * np.pi) * (ef2**2 - eg**4)
    m3 = eta / np.pi * (ef2 - eg**2)
    return np.sqrt(1 + m1 + m3 * e**2 + eta / np.pi * e**4 * np.log((ef2 - e**2) / (eg**2 - e**2)))


def lattice_matched(lam, x):
    e = 1.239842 / lam
    e0, ed = 3.39 + 1.216 * x, 28.07 + 3.373 * x
    return np.sqrt(1 + e0 * ed / (e0**2 - e**2))


def three_term(lam, a, b, c, d, e, f):
    l2 = lam**2
    return np.sqrt(1 + a * l2 / (l2 - b) + c * l2 / (l2 - d) + e * l2 / (l2 - f))


def niobate_temperature(lam, t_k, a, b):
    t = t_k - 273.15
    f = (t - 24.5) * (t + 570.82)
    l2 = lam**2
    return np.sqrt(a[0] + b[0] * f + (a[1] + b[1] * f) / (l2 - (a[2] + b[2] * f) ** 2)
                   + (a[3] + b[3] * f) / (l2 - a[4] ** 2) - a[5] * l2)


JUNDT = ([5.35583, 0.100473, 0.20692, 100, 11.34927, 1.5334e-2], [4.629e-7, 3.862e-8, -0.89e-8, 2.657e-5])
GAYER_E = ([5.756, 0.0983, 0.2020, 189.32, 12.52, 1.32e-2], [2.860e-6, 4.700e-8, 6.113e-8, 1.516e-4])
GAYER_O = ([5.653, 0.1185, 0.2091, 89.61, 10.85, 1.97e-2], [7.941e-7, 3.134e-8, -4.641e-9, -2.188e-6])
ALGAN = {  # sample: A_TE, B_TE, A_TM, B_TM (nm)
    1: (4.18, 182.8, 4.3, 195.42), 2: (4.132, 180.7, 4.279, 188.64), 3: (4.054, 174.2, 4.204, 182.22),
    4: (3.99, 170.3, 4.136, 179.21), 5: (3.913, 161.7, 4.039, 174.26), 6: (4.116, 189.9, 4.2, 204.18),
    7: (4.072, 183.2, 4.198, 188.54), 8: (4.056, 179.4, None, None), 9: (3.889, 164.4, 4.015, 176.45),
}


def one_pole(lam, a, b, c):
    return np.sqrt(a + b * lam**2 / (lam**2 - c**2))


def cases():
    """(material, keyword arguments, wavelengths, reference function of the wavelengths)."""
    grid = lambda lo, hi: np.linspace(lo, hi, 23)  # noqa: E731
    out = []
    for t in (294.15, 330.0, 368.15):
        out.append(("gaas", {"temperature_k": t}, grid(0.97, 17.0), lambda l, t=t: gaas_2003(l, t)))
    for x, t in ((0.0, 103.0), (0.0, 296.15), (0.3, 296.15), (0.55, 250.0), (1.0, 313.15)):
        model = {"model": "below-gap-2000-gaas"} if x == 0 and t == 103.0 else {"composition": x}
        # None: the wavelengths run from the model's gap edge, computed in the test below.
        out.append(("gaas" if "model" in model else "algaas", {**model, "temperature_k": t}, None,
                    lambda l, x=x, t=t: below_gap(l, x, t)))
    for x in (0.0, 0.3, 1.0):
        out.append(("algaas", {"model": "alloy-1974", "composition": x}, None, lambda l, x=x: alloy_1974(l, x)))
    for x in (0.0, 0.2, 0.51):
        out.append(("ingap", {"composition": x}, grid(0.9537246153846154, 2.0664033333333336),
                    lambda l, x=x: lattice_matched(l, x)))
    out.append(("ingap", {"model": "ingap-layers-2002-sellmeier"}, grid(0.69, 24.79),
                lambda l: one_pole(l, 6.058, 3.27, 0.459)))
    # λ in Å and C² in Å², as the paper writes them.
    out.append(("inp", {}, grid(0.93, 2.066), lambda l: one_pole(l * 1e4, 7.255, 2.316, math.sqrt(0.3922e8))))
    out.append(("inp", {"model": "inp-prism-1965-77k"}, grid(0.89, 2.066),
                lambda l: one_pole(l * 1e4, 7.781, 1.661, math.sqrt(0.4397e8))))
    for model, (ao, bo, ae, be) in (("aln-polar-2015-al-polar", (3.131, 136, 3.318, 138)),
                                    ("aln-polar-2015-n-polar", (3.110, 135, 3.310, 140))):
        out.append(("aln", {"model": model, "axis": "ordinary"}, grid(0.4, 0.9), lambda l, a=ao, b=bo: one_pole(l * 1e3, 1, a, b)))
        out.append(("aln", {"model": model, "axis": "extraordinary"}, grid(0.4, 0.9), lambda l, a=ae, b=be: one_pole(l * 1e3, 1, a, b)))
    for sample, (ate, bte, atm, btm) in ALGAN.items():
        model = f"algan-films-2013-sample-{sample}"
        out.append(("algan", {"model": model, "axis": "ordinary"}, grid(0.4579, 1.064),
                    lambda l, a=ate, b=bte: one_pole(l * 1e3, 1, a, b)))
        if atm is not None:
            out.append(("algan", {"model": model, "axis": "extraordinary"}, grid(0.4579, 1.064),
                        lambda l, a=atm, b=btm: one_pole(l * 1e3, 1, a, b)))
    # The congruent columns as printed; the MgO-doped columns exchanged (printed n_e is n_o).
    printed = {
        ("linbo3", "extraordinary"): (2.9804, 0.02047, 0.5981, 0.0666, 8.9543, 416.08),
        ("linbo3", "ordinary"): (2.6734, 0.01764, 1.2290, 0.05914, 12.614, 474.6),
        ("linbo3-mgo", "ordinary"): (2.4272, 0.01478, 1.4617, 0.05612, 9.6536, 371.216),
        ("linbo3-mgo", "extraordinary"): (2.2454, 0.01242, 1.3005, 0.05313, 6.8972, 331.33),
    }
    for (material, axis), c in printed.items():
        out.append((material, {"axis": axis}, grid(0.4, 5.0), lambda l, c=c: three_term(l, *c)))
    for t in (293.15, 297.65, 400.0, 523.15):
        out.append(("linbo3", {"model": "congruent-1997", "temperature_k": t}, grid(0.4, 5.0),
                    lambda l, t=t: niobate_temperature(l, t, *JUNDT)))
    for t in (293.15, 350.0, 473.15):
        out.append(("linbo3-mgo", {"model": "mgo-niobate-2008-e", "temperature_k": t}, grid(0.5, 4.0),
                    lambda l, t=t: niobate_temperature(l, t, *GAYER_E)))
    for t in (293.15, 373.15):
        out.append(("linbo3-mgo", {"model": "mgo-niobate-2008-o", "temperature_k": t}, grid(0.5, 1.62),
                    lambda l, t=t: niobate_temperature(l, t, *GAYER_O)))
    return out


def gap_wavelength_um(x, t):
    """The short end of the below-gap model: 30 meV (0.024 µm⁻¹) below the direct gap E₀ at x and
    t, where band-edge absorption begins and a transparent-region formula stops holding."""
    kt2 = 2 * 8.61708e-5 * t
    gap = 1.5192 + 1.8 * 0.0159 * (1 - 1 / np.tanh(0.0159 / kt2)) + 1.1 * 0.0336 * (1 - 1 / np.tanh(0.0336 / kt2))
    e0 = gap / 1.239856 + 1.1308 * x + 0.1436 * x**2
    return max(1 / (e0 - 0.024), 0.47)


def case_id(material, kwargs):
    return "-".join([material] + [f"{k}={v}" for k, v in kwargs.items()])


@pytest.mark.parametrize("material, kwargs, wavelengths, reference",
                         [pytest.param(*c, id=case_id(c[0], c[1])) for c in cases()])
def test_models_agree_with_their_printed_coefficients(material, kwargs, wavelengths, reference):
    if wavelengths is None:
        if kwargs.get("model") == "alloy-1974":
            x = kwargs["composition"]
            eg = 1.424 + 1.266 * x + 0.26 * x**2
            wavelengths = np.linspace(max(1.239842 / (eg - 0.039), 0.619921), 1.7, 23)
        else:
            wavelengths = np.linspace(gap_wavelength_um(kwargs.get("composition", 0.0), kwargs["temperature_k"]), 3.0, 23)
    n = quenlight.refractive_index(material, wavelengths, **kwargs)
    assert np.all(n.imag == 0)
    # Same formulas in a different algebraic arrangement (pole forms against Sellmeier terms,
    # Å and nm against µm, log-oscillator energies): a few ulps, amplified near the gap poles.
    np.testing.assert_allclose(n.real, reference(wavelengths), rtol=2e-12, atol=0)


def test_ingap_table_is_the_natural_spline_of_the_printed_table():
    energies = np.round(np.arange(5.5, 1.85, -0.1), 1)
    table_n = [1.943, 2.009, 2.098, 2.255, 2.528, 2.914, 3.352, 3.741, 3.981, 4.061, 4.027, 3.945, 3.861,
               3.795, 3.75, 3.722, 3.713, 3.723, 3.76, 3.836, 3.982, 4.263, 4.574, 4.677, 4.604, 4.416,
               4.244, 4.107, 3.999, 3.918, 3.853, 3.788, 3.727, 3.68, 3.643, 3.612, 3.588]
    table_k = [3.236, 3.317, 3.439, 3.604, 3.765, 3.834, 3.755, 3.493, 3.126, 2.753, 2.451, 2.241, 2.105,
               2.017, 1.959, 1.922, 1.901, 1.898, 1.91, 1.938, 1.98, 1.964, 1.716, 1.26, 0.863, 0.639,
               0.518, 0.442, 0.391, 0.351, 0.306, 0.261, 0.228, 0.198, 0.164, 0.123, 0.077]
    knots = 1.239842 / energies
    n_spline = CubicSpline(knots, table_n, bc_type="natural")
    k_spline = CubicSpline(knots, table_k, bc_type="natural")
    wavelengths = np.linspace(knots[0], knots[-1], 301)
    n = quenlight.refractive_index("ingap", wavelengths, model="ingap-layers-2002-table")
    # Two tridiagonal solves of the same system: agreement to a few ulps of the values.
    np.testing.assert_allclose(n.real, n_spline(wavelengths), rtol=1e-12)
    np.testing.assert_allclose(n.imag, k_spline(wavelengths), rtol=1e-12)
    g = quenlight.group_index("ingap", wavelengths, model="ingap-layers-2002-table")
    np.testing.assert_allclose(g, n_spline(wavelengths) - wavelengths * n_spline(wavelengths, 1), rtol=1e-11)
    assert np.array_equal(quenlight.refractive_index("ingap", knots, model="ingap-layers-2002-table"),
                          np.array(table_n) + 1j * np.array(table_k))


@pytest.mark.parametrize(
    "material, kwargs, reference, wavelength_um",
    [
        ("gaas", {}, lambda l: gaas_2003(l, 295.15), 2.0),
        ("algaas", {"model": "alloy-1974"}, lambda l: alloy_1974(l, 0.3), 1.3),
        ("linbo3", {"model": "congruent-1997"}, lambda l: niobate_temperature(l, 297.65, *JUNDT), 1.55),
        ("aln", {"axis": "extraordinary"}, lambda l: one_pole(l * 1e3, 1, 3.318, 138), 0.633),
    ],
)
def test_group_index_against_the_independent_models(material, kwargs, reference, wavelength_um):
    h = 1e-4 * wavelength_um
    lam = np.array([wavelength_um])
    expected = reference(lam) - lam * (reference(lam + h) - reference(lam - h)) / (2 * h)
    # Central differences of the same step on both sides: the rounding of ~1e-16/h dominates.
    np.testing.assert_allclose(quenlight.group_index(material, lam, **kwargs), expected, rtol=1e-9)


# --- Refusals ------------------------------------------------------------------------------------

def every_model_axis():
    for material in quenlight.materials():
        for model in material["models"]:
            for axis in model["axes"]:
                yield material["id"], model["id"], axis, model["range_um"]


@pytest.mark.parametrize("material, model, axis, range_um", list(every_model_axis()),
                         ids=lambda v: v if isinstance(v, str) else None)
def test_every_model_accepts_its_range_ends_and_refuses_beyond(material, model, axis, range_um):
    lo, hi = range_um
    kwargs = {"model": model, "axis": axis}
    for function in (quenlight.refractive_index, quenlight.group_index):
        assert np.all(np.isfinite(function(material, np.array([lo, hi]), **kwargs)))
        for outside, bound in ((np.nextafter(lo, 0), lo), (np.nextafter(hi, np.inf), hi)):
            with pytest.raises(errors.OutsideValidity) as caught:
                function(material, np.array([outside]), **kwargs)
            assert (caught.value.wavelength_um, caught.value.shortest_um, caught.value.longest_um) == (outside, lo, hi)


@pytest.mark.parametrize(
    "material, kwargs",
    [
        ("gaas", {"temperature_k": 294.15}), ("gaas", {"temperature_k": 368.15}),
        ("gaas", {"model": "below-gap-2000-gaas", "temperature_k": 103}),
        ("algaas", {"composition": 0, "temperature_k": 313.15}), ("algaas", {"composition": 1, "temperature_k": 103}),
        ("algaas", {"composition": -0.0}),
        ("algaas", {"model": "alloy-1974", "composition": 0}), ("algaas", {"model": "alloy-1974", "composition": 1}),
        ("ingap", {"composition": 0.51}), ("ingap", {"composition": 0}),
        ("linbo3", {"model": "congruent-1997", "temperature_k": 293.15}),
        ("linbo3", {"model": "congruent-1997", "temperature_k": 523.15}),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-e", "temperature_k": 473.15}),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o", "temperature_k": 373.15}),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o", "temperature_k": 293.15}),
    ],
)
def test_bounds_of_the_variables_are_accepted(material, kwargs):
    model = next(m for m in listing()[material]["models"] if m["id"] == kwargs.get("model", m["id"]))
    lo, hi = model["range_um"]
    n = quenlight.refractive_index(material, np.array([0.5 * (lo + hi)]), **kwargs)
    assert np.isfinite(n[0].real) and n[0].real > 1


def outside(value, lo, hi):
    return f"{value} is outside the model's range {lo} to {hi}"


@pytest.mark.parametrize(
    "material, kwargs, what, reason",
    [
        ("gaas", {"temperature_k": 294.1}, "temperature", outside("294.1", "294.15", "368.15")),
        ("gaas", {"temperature_k": 368.16}, "temperature", outside("368.16", "294.15", "368.15")),
        ("gaas", {"temperature_k": math.nan}, "temperature", outside("NaN", "294.15", "368.15")),
        ("gaas", {"model": "below-gap-2000-gaas", "temperature_k": 102.99}, "temperature", outside("102.99", "103", "313.15")),
        ("algaas", {"temperature_k": 313.16}, "temperature", outside("313.16", "103", "313.15")),
        ("algaas", {"composition": -1e-9}, "composition", outside("-0.000000001", "0", "1")),
        ("algaas", {"composition": 1.0000001}, "composition", outside("1.0000001", "0", "1")),
        ("algaas", {"composition": 2, "temperature_k": math.nan}, "composition", outside("2", "0", "1")),
        ("algaas", {"composition": math.inf}, "composition", outside("inf", "0", "1")),
        ("algaas", {"model": "alloy-1974", "composition": 1.5}, "composition", outside("1.5", "0", "1")),
        ("algaas", {"model": "alloy-1974", "composition": -0.1}, "composition", outside("-0.1", "0", "1")),
        ("ingap", {"composition": 0.6}, "composition", outside("0.6", "0", "0.51")),
        ("ingap", {"composition": 0.5100001}, "composition", outside("0.5100001", "0", "0.51")),
        ("ingap", {"composition": -math.inf}, "composition", outside("-inf", "0", "0.51")),
        ("linbo3", {"model": "congruent-1997", "temperature_k": 600}, "temperature", outside("600", "293.15", "523.15")),
        ("linbo3", {"model": "congruent-1997", "temperature_k": 293.14}, "temperature", outside("293.14", "293.15", "523.15")),
        ("linbo3", {"model": "congruent-1997", "temperature_k": 523.16}, "temperature", outside("523.16", "293.15", "523.15")),
        ("linbo3", {"model": "congruent-1997", "temperature_k": math.inf}, "temperature", outside("inf", "293.15", "523.15")),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o", "temperature_k": 400}, "temperature", outside("400", "293.15", "373.15")),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o", "temperature_k": 373.16}, "temperature", outside("373.16", "293.15", "373.15")),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-e", "temperature_k": 473.16}, "temperature", outside("473.16", "293.15", "473.15")),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-e", "temperature_k": 293.14}, "temperature", outside("293.14", "293.15", "473.15")),
        ("aln", {}, "axis", "AlN polar 2015, Al-polar (aln) has the axes ordinary and extraordinary: choose one"),
        ("linbo3", {}, "axis", "Niobate 1997 (linbo3) has the axes ordinary and extraordinary: choose one"),
        ("linbo3", {"model": "congruent-1997", "axis": "ordinary"}, "axis",
         'Congruent 1997 (linbo3) has the axes extraordinary, not "ordinary"'),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-e", "axis": "ordinary"}, "axis",
         'MgO niobate 2008, nₑ (linbo3-mgo) has the axes extraordinary, not "ordinary"'),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o", "axis": "extraordinary"}, "axis",
         'MgO niobate 2008, nₒ (linbo3-mgo) has the axes ordinary, not "extraordinary"'),
        ("algan", {"model": "algan-films-2013-sample-8", "axis": "extraordinary"}, "axis",
         'Al0.105Ga0.895N, N-polar (sample 8) (algan) has the axes ordinary, not "extraordinary"'),
    ],
)
def test_refusals(material, kwargs, what, reason):
    for function in (quenlight.refractive_index, quenlight.group_index):
        with pytest.raises(errors.InvalidValue) as caught:
            function(material, np.array([1.0]), **kwargs)
        assert (caught.value.what, caught.value.reason) == (what, reason)


def test_outside_validity_names_the_dataset():
    cases = [
        ("linbo3", {"axis": "ordinary"}, 5.5, "LiNbO3 (o)"),
        ("linbo3", {"model": "congruent-1997"}, 0.3, "LiNbO3 (e)"),
        ("linbo3-mgo", {"model": "mgo-niobate-2008-o"}, 1.7, "MgO:LiNbO3 (o)"),
        ("aln", {"axis": "extraordinary"}, 1.0, "AlN (e)"),
        ("algan", {"model": "algan-films-2013-sample-9", "axis": "extraordinary"}, 1.1, "Al0.3Ga0.7N (e)"),
        ("algaas", {}, 3.5, "Al0.3Ga0.7As"),
        ("ingap", {"composition": 0.3}, 3.0, "In0.49Ga0.21Al0.3P"),
        ("inp", {}, 0.9, "InP"),
        ("gaas", {}, 0.9, "GaAs"),
    ]
    for material, kwargs, wavelength, name in cases:
        with pytest.raises(errors.OutsideValidity) as caught:
            quenlight.refractive_index(material, np.array([wavelength]), **kwargs)
        assert caught.value.material == name


@pytest.mark.parametrize(
    "material, plain, with_variables",
    [
        ("inp", {}, {"temperature_k": 77}),  # the 77 K fit has to be named
        ("ingap", {"model": "ingap-layers-2002-table"}, {"composition": 0.3, "temperature_k": 10}),
        ("ingap", {"model": "ingap-layers-2002-sellmeier"}, {"composition": 0.3}),
        ("algaas", {"model": "alloy-1974"}, {"temperature_k": 1000}),
        ("gaas", {}, {"composition": 0.7}),
        ("gaas", {"model": "below-gap-2000-gaas"}, {"composition": 0.7}),
        ("linbo3", {"axis": "ordinary"}, {"temperature_k": 1000}),
        ("aln", {"axis": "ordinary"}, {"temperature_k": 5, "composition": 9}),
    ],
)
def test_variables_a_model_does_not_have_change_nothing(material, plain, with_variables):
    model = next(m for m in listing()[material]["models"] if m["id"] == plain.get("model", m["id"]) and
                 (m["default"] or "model" in plain))
    wavelengths = np.linspace(*model["range_um"], 7)
    assert np.array_equal(quenlight.refractive_index(material, wavelengths, **plain),
                          quenlight.refractive_index(material, wavelengths, **plain, **with_variables))


def test_below_gap_at_composition_zero_is_the_gaas_form():
    wavelengths = np.linspace(0.9, 3.0, 9)
    assert np.array_equal(
        quenlight.refractive_index("algaas", wavelengths, composition=0.0, temperature_k=250),
        quenlight.refractive_index("gaas", wavelengths, model="below-gap-2000-gaas", temperature_k=250),
    )
