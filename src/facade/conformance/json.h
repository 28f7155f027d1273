// Conformance results as JSON: the case record, the number conversion and the encoders of every
// kind of façade result.
#pragma once

#include <complex>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "facade/jobs.h"
#include "facade/s_parameters.h"
#include "json/reader.h"
#include "json/value.h"
#include "material/catalogue/catalogue.h"
#include "mode/fields.h"
#include "mode/slab.h"

namespace facade::conformance {

// One case: the module function called, its arguments and its result as compact JSON texts, and
// the names of result members that a comparison skips.
struct Case {
  std::string name;
  std::string function;
  std::string args;
  std::string result;
  std::vector<std::string> ignore;

  // Writes `args`, then `result`, as compact text (members in name order, doubles in the generic
  // number form). Cannot fail.
  static Case make(std::string name, std::string function, const json::Value& args,
                   const json::Value& result, std::vector<std::string> ignore = {});
};

// A finite double as a number, NaN and infinities as null.
json::Value number(double value);
// [re, im], each through number().
json::Value complex_json(double re, double im);
json::Value complex_json(std::complex<double> value);
json::Value number_list_json(std::span<const double> values);
json::Value text_list_json(std::span<const std::string> values);
// The values nested by `shape` (at least one extent), row-major: with extents (e0, e1, …) a list
// of e0 elements, each the shaping of the next e1·… values. The values must number the product
// of the extents.
json::Value shaped_json(std::span<const json::Value> values, std::span<const std::size_t> shape);
// `rows` lists of `row_length` values each, in order; the values must number rows · row_length.
json::Value index_rows_json(std::span<const json::Value> values, std::size_t rows,
                            std::size_t row_length);
// A list of [re, im] pairs, one per value.
json::Value index_list_json(std::span<const std::complex<double>> values);

json::Value model_json(const material::catalogue::ModelSummary& model);
json::Value material_json(const material::catalogue::MaterialSummary& material);
json::Value slab_mode_json(const mode::slab::SlabModeField& mode);
json::Value vector_mode_json(const mode::vector::ModeRecord& mode);
// cell_um, effective_index as nλ rows of n, polarization, ports, s as (nλ, n, n) pairs,
// wavelength_um; n is the number of port names.
json::Value s_parameters_json(const FdfdSParameters& parameters);
// ports, s as (nλ, n, n) pairs with n the number of port names, wavelength_um.
json::Value spectrum_json(const SParameters& parameters);

// Each event text read back into a value, in order. Error: event_error of the first text that
// does not read.
core::Result<json::Array> event_values(std::span<const std::string> events);

// Parse with what "event" and the reader's description as reason.
error::Error event_error(const json::ParseError& error);
// Io with the path's display text and the system's description of the failure.
error::Error io_error(const std::filesystem::path& path, std::string reason);

// The text of a path for people: its bytes with every sequence that is not UTF-8 replaced by
// U+FFFD.
std::string display_text(const std::filesystem::path& path);

}  // namespace facade::conformance
