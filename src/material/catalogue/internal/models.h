// Dataset builders of the catalogue's models that depend on temperature or composition, and the
// helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "material/dataset.h"

namespace material::catalogue::models {

// The value in fixed point with four decimals, trailing zeros and then a trailing point removed:
// 2.5 → "2.5", 3.0 → "3", 0.00001 → "0".
std::string format_parameter(double value);

// Refuses a temperature or composition that is not finite or lies outside [min, max]:
// InvalidValue with `what` ("temperature" or "composition") and "{} is outside the model's range
// {} to {}".
core::Result<void> within_range(std::string_view what, double value, double min, double max);

// Corning 7980 fused silica at T (30 to 300 K): a temperature-dependent Sellmeier, 0.4 to 2.6 µm.
// Errors: InvalidValue "temperature" outside the range.
core::Result<Dataset> fused_silica(double temperature_k);

// GaAs at T (294.15 to 368.15 K): the log-oscillator fit of 2003, 0.97 to 17 µm. Errors:
// InvalidValue "temperature".
core::Result<Dataset> gaas_temperature(double temperature_k);

// AlₓGa₁₋ₓAs below its gap at Al fraction x (0 to 1) and T (103 to 313.15 K): a four-term
// Sellmeier whose constants follow x and T, from 30 meV below the gap (0.47 µm at the shortest)
// to 3 µm. Errors: InvalidValue "composition", checked first, then "temperature".
core::Result<Dataset> algaas_temperature(double composition, double temperature_k);

// AlₓGa₁₋ₓAs at room temperature from the single-oscillator model with a gap term, x from 0 to 1,
// from 0.039 eV below the gap (at most 2 eV) to 1.7 µm. Errors: InvalidValue "composition".
core::Result<Dataset> algaas_oscillator(double composition);

// In₀.₄₉Ga₀.₅₁₋ₓAlₓP lattice matched to GaAs at Al content x (0 to 0.51): one effective
// oscillator, 0.6 to 1.3 eV at 300 K. Errors: InvalidValue "composition".
core::Result<Dataset> lattice_matched_alloy(double composition);

// In₀.₄₉Ga₀.₅₁P below its gap (0.05 to 1.8 eV): a fixed one-term Sellmeier. Cannot fail.
Dataset ingap_fringes();
// In₀.₄₉Ga₀.₅₁P above its gap (1.9 to 5.5 eV): n and k tabulated every 0.1 eV, through natural
// splines in wavelength. Fails only if the table is refused, which its data never are.
core::Result<Dataset> ingap_table();
// The provenance the two InGaP layer datasets share, with the given note.
Source ingap_reference(std::string_view note);

// InP fitted at 298 K or at 77 K (exactly), from 0.60 eV to the band edge. Errors:
// InvalidValue "temperature" for any other T.
core::Result<Dataset> inp_prism(double temperature_k);

// The ordinary then the extraordinary dataset of one AlN film, 0.4 to 0.9 µm; polarity 0 is
// Al-polar, 1 N-polar (any other index is a defect of the caller).
core::Result<std::vector<Dataset>> aln_film(std::size_t polarity);

// The datasets of one AlGaN film (sample 1 to 9): ordinary, then extraordinary where the film was
// measured with TM modes. Errors: InvalidValue "sample" for a number outside 1 to 9.
core::Result<std::vector<Dataset>> nitride_film(std::uint8_t sample);

// A three-term Sellmeier lithium niobate dataset of the 1997 measurements, 0.4 to 5 µm, from
// B₁, C₁, B₂, C₂, B₃, C₃ (each C in µm²); `table` names where the numbers come from.
core::Result<Dataset> linbo3_congruent(std::string_view name,
                                       std::span<const double, 6> coefficients,
                                       std::string_view table);

// The extraordinary index of congruent LiNbO₃ at T (293.15 to 523.15 K), 0.4 to 5 µm. Errors:
// InvalidValue "temperature".
core::Result<Dataset> linbo3_temperature(double temperature_k);

// One axis of 5 mol% MgO-doped LiNbO₃ at T: extraordinary 293.15 to 473.15 K and 0.5 to 4 µm,
// ordinary 293.15 to 373.15 K and 0.5 to 1.62 µm. Errors: InvalidValue "temperature".
core::Result<Dataset> mgo_linbo3(bool extraordinary, double temperature_k);

}  // namespace material::catalogue::models
