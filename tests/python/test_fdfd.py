"""The 2-D frequency-domain solver's S-matrix against an FDFD built here with SciPy."""

import numpy as np


def pml_sigma(t, t0, h, n, cells, k0, reflection=1e-8, order=3.0):
    """The graded PML absorption at coordinates t along an axis with `cells` cells at each end."""
    d = cells * h
    strength = -(order + 1) * np.log(reflection) / (2 * k0 * d)
    t1 = t0 + n * h
    low = np.clip((t0 + d - t) / d, 0, 1) ** order
    high = np.clip((t - (t1 - d)) / d, 0, 1) ** order
    return np.where(t < t0 + d, strength * low, np.where(t > t1 - d, strength * high, 0.0))


def operator(eps, nx, ny, dx, dy, cells, k0):
    """The five-point stretched-coordinate Helmholtz operator, E along z, walls beyond the PMLs."""
    import scipy.sparse as sp

    def second_difference(n, h):
        centre = 1 + 1j * pml_sigma((np.arange(n) + 0.5) * h, 0, h, n, cells, k0)
        low = 1 + 1j * pml_sigma(np.arange(n) * h, 0, h, n, cells, k0)
        high = 1 + 1j * pml_sigma((np.arange(n) + 1.0) * h, 0, h, n, cells, k0)
        c_low = 1 / (centre * low * h * h)
        c_high = 1 / (centre * high * h * h)
        return sp.diags([c_low[1:], -(c_low + c_high), c_high[:-1]], [-1, 0, 1])

    dxx = second_difference(nx, dx)
    dyy = second_difference(ny, dy)
    laplacian = sp.kron(sp.identity(ny), dxx) + sp.kron(dyy, sp.identity(nx))
    return (laplacian + sp.diags(k0 * k0 * eps.ravel())).tocsc()


def port(eps, column, rows, dx, dy, k0):
    """The fundamental mode of a port window between walls: (beta, profile over all rows)."""
    from scipy.linalg import eigh_tridiagonal

    e = eps[rows, column]
    m = len(e)
    main = k0 * k0 * e - 2 / dy**2
    values, vectors = eigh_tridiagonal(main, np.full(m - 1, 1 / dy**2))
    beta0 = np.sqrt(values[-1])
    beta = (2 / dx) * np.arcsin(dx * beta0 / 2)
    profile = np.zeros(eps.shape[0])
    profile[rows] = vectors[:, -1] / np.sqrt(np.sum(vectors[:, -1] ** 2))
    if profile[np.argmax(np.abs(profile))] < 0:
        profile = -profile
    return beta, profile


def reference_s_matrix(eps, dx, dy, cells, wavelength, columns, rows):
    from scipy.sparse.linalg import splu

    ny, nx = eps.shape
    k0 = 2 * np.pi / wavelength
    a = operator(eps, nx, ny, dx, dy, cells, k0)
    lu = splu(a)
    ports = [port(eps, c, rows, dx, dy, k0) for c in columns]
    x = np.arange(nx)
    incoming = np.zeros((2, 2), complex)
    outgoing = np.zeros((2, 2), complex)
    for j, (column, (beta, profile)) in enumerate(zip(columns, ports)):
        direction = 1 if j == 0 else -1
        incident = np.outer(profile, np.exp(direction * 1j * beta * (x - column) * dx))
        mask = x < column if j == 0 else x > column + 1
        masked = incident * mask[None, :]
        af = a @ incident.ravel()
        b = af * np.tile(mask, ny) - a @ masked.ravel()
        u = lu.solve(b).reshape(ny, nx)
        for i, (c, (beta_i, phi)) in enumerate(zip(columns, ports)):
            p = np.sum(phi * u[:, c])
            r = np.sum(phi * u[:, c + 1])
            ph = np.exp(1j * beta_i * dx)
            forward = (r - p / ph) / (ph - 1 / ph)
            backward = p - forward
            power = np.sqrt(dy * np.sin(beta_i * dx) / (2 * k0 * dx) + 0j)
            incoming[i, j] = power * (forward if i == 0 else backward)
            outgoing[i, j] = power * (backward if i == 0 else forward)
    return outgoing @ np.linalg.inv(incoming)


def test_dielectric_step_agrees_with_a_scipy_fdfd(hooks):
    nx, ny, dx, dy, cells, wavelength = 120, 60, 0.04, 0.04, 12, 1.55
    xc = (np.arange(nx) + 0.5) * dx
    yc = (np.arange(ny) + 0.5) * dy
    half_width = np.where(xc < 2.4, 0.3, 0.08)  # a wide slab butted against a narrow one
    eps = np.where(np.abs(yc[:, None] - 1.2) < half_width[None, :], 12.0, 2.1)
    columns, rows = (20, nx - 23), slice(cells, ny - cells)

    found = hooks.fdfd_two_port(
        eps.ravel(), nx, ny, dx, dy, cells, wavelength, columns[0], columns[1], cells, ny - cells
    ).reshape(2, 2)
    reference = reference_s_matrix(eps, dx, dy, cells, wavelength, columns, rows)
    assert abs(reference[0, 0]) > 0.02  # the step reflects: a comparison worth making
    # Both are the same discretisation; they differ by the two sparse solvers' rounding only.
    assert np.max(np.abs(found - reference)) < 1e-8
