// The per-cell discrete equations of the field updates, shared by every kernel so that they all
// evaluate the same operations in the same order and agree bit for bit.
#pragma once

#include "fdtd/grid.h"

namespace fdtd::internal {

// Δ along an axis: H differences E forward (neighbour − here), E differences H backward
// (here − neighbour). A missing neighbour is passed as 0.
template <Field kField>
inline double difference(double here, double neighbour) {
  if constexpr (kField == Field::H) {
    return neighbour - here;
  } else {
    return here - neighbour;
  }
}

// curl_c = Δ_a1(G_a2)·s_a1 − Δ_a2(G_a1)·s_a2 with a1 = c + 1, a2 = c + 2 (mod 3) and s = 1/(κ·d).
template <Field kField>
inline double curl(double here1, double neighbour1, double s1, double here2, double neighbour2,
                   double s2) {
  return difference<kField>(here1, neighbour1) * s1 - difference<kField>(here2, neighbour2) * s2;
}

// H_c ← H_c − dt·curl_c (μ = 1).
inline double advance_h(double h, double curl, double dt) { return h - dt * curl; }

// E_c ← gain·curl_c + decay·E_c, gain = dt/ε and decay = 1 (both 0 on a conductor face).
inline double advance_e(double e, double curl, double decay, double gain) {
  return gain * curl + decay * e;
}

// The CPML recursion: ψ ← (Δ/d_a)·c + b·ψ, with Δ the plain difference along the slab's axis and
// d_a its step without κ.
template <Field kField>
inline double advance_psi(double psi, double here, double neighbour, double d, double b, double c) {
  return difference<kField>(here, neighbour) / d * c + b * psi;
}

// The slab's correction of the curl term, σ = +1 when the slab's axis is (c + 1) mod 3 and −1
// otherwise: H_c ← H_c − (σ·ψ)·dt, E_c ← (σ·ψ)·gain + E_c.
inline double correct_h(double h, double sign, double psi, double dt) {
  return h - (sign * psi) * dt;
}
inline double correct_e(double e, double sign, double psi, double gain) {
  return (sign * psi) * gain + e;
}

// The component of the other field whose derivative along `axis` enters curl_c, and the sign of
// that term.
inline int source_component(int c, int axis) {
  return axis == (c + 1) % 3 ? (c + 2) % 3 : (c + 1) % 3;
}
inline double curl_sign(int c, int axis) { return axis == (c + 1) % 3 ? 1.0 : -1.0; }

}  // namespace fdtd::internal
