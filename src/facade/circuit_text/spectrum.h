// A circuit written as JSON text turned into its S-parameters over a list of wavelengths.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/components/waveguide.h"
#include "circuit/model/components.h"
#include "core/result.h"
#include "facade/s_parameters.h"
#include "json/value.h"

namespace circuit::text {

// One instance's settings while its component is built: every reader removes the key it reads.
struct Settings {
  std::string_view name;
  std::string_view kind;
  std::map<std::string, json::Value> values;  // by key, in byte order
};

// Absent: nothing. A text: the text. Otherwise InvalidValue (what "netlist").
core::Result<std::optional<std::string>> setting_string(Settings& settings, std::string_view key);
// Absent: nothing. A number (integers as f64): its value. Otherwise InvalidValue (what "netlist").
core::Result<std::optional<double>> setting_number(Settings& settings, std::string_view key);
// As setting_number, and absent is an error ("needs {key}").
core::Result<double> required_number(Settings& settings, std::string_view key);
// The guide's modal properties from `wavelength_um`, `n_eff`, `n_g`, `dispersion_ps_per_nm_km`
// and, when `with_loss`, `loss_db_per_cm`; no polarization. A reference wavelength that is not
// positive and finite fails with InvalidValue, what "wavelength".
core::Result<components::waveguide::Dispersion> waveguide_spec(Settings& settings, bool with_loss);

// A measured component from a Touchstone file read as given, its frequencies taken to wavelengths
// rounded to 9 decimals of a µm.
core::Result<compact::model::Measured> touchstone_component(std::string_view file,
                                                            std::string_view convention);

// The S-parameters at each wavelength (µm, kept in order and with repetitions) of the circuit the
// text describes. Errors in this order: the text (Parse, what "netlist"), the instances, their
// parameter values, connections and ports (InvalidValue or Netlist), the wavelengths (InvalidValue,
// what "wavelength"), compilation (among them dangling ports) and evaluation.
core::Result<facade::SParameters> spectrum(std::string_view netlist,
                                           const std::vector<double>& wavelength_um);

}  // namespace circuit::text
