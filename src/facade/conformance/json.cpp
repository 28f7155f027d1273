// The conformance case record and the encoders of façade results as JSON values.
#include "facade/conformance/json.h"

#include <cmath>
#include <utility>

#include "core/assert.h"
#include "core/utf8.h"

namespace facade::conformance {
namespace {

// Turns façade results into JSON values and pairs each call's arguments and result as text in a
// Case. Real lists and complex pairs go through number(), so a value that is not finite becomes
// null and keeps its place in the list. Flat arrays are encoded element by element first and then
// cut into nested lists by shaped_json or index_rows_json, whose extents come from the lengths of
// the port, wavelength or coordinate lists. The last functions parse event texts and make paths
// printable for results and errors.
json::Array complex_list(std::span<const std::complex<double>> values) {
  json::Array out;
  out.reserve(values.size());
  for (const std::complex<double>& value : values) out.push_back(complex_json(value));
  return out;
}

// Two numbers as a list, built element by element (gcc 12 misreads a two-element initializer
// list of values as reading an uninitialised string).
json::Array number_pair(double first, double second) {
  json::Array out;
  out.reserve(2);
  out.push_back(number(first));
  out.push_back(number(second));
  return out;
}

// An absent value and one that is not finite both come out as null, so the member is present in
// the object either way.
json::Value optional_number(const std::optional<double>& value) {
  return value ? number(*value) : json::Value();
}

// A field component, row-major (ny, nx), as ny lists of nx pairs.
json::Value field_json(std::span<const std::complex<double>> values, std::size_t ny,
                       std::size_t nx) {
  // The flat list must hold at least ny × nx values, or the assertion in shaped_json fails.
  const json::Array pairs = complex_list(values);
  const std::size_t shape[] = {ny, nx};
  return shaped_json(pairs, shape);
}

}  // namespace

// Both values are written to text at once, so the case keeps nothing of the caller's JSON values
// and later changes to them do not reach it.
Case Case::make(std::string name, std::string function, const json::Value& args,
                const json::Value& result, std::vector<std::string> ignore) {
  std::string args_text = json::to_text(args);
  std::string result_text = json::to_text(result);
  return Case{.name = std::move(name),
              .function = std::move(function),
              .args = std::move(args_text),
              .result = std::move(result_text),
              .ignore = std::move(ignore)};
}

// JSON has no spelling for NaN or the infinities, so they are replaced by null.
json::Value number(double value) { return std::isfinite(value) ? json::Value(value) : nullptr; }

json::Value complex_json(double re, double im) { return number_pair(re, im); }

json::Value complex_json(std::complex<double> value) {
  return complex_json(value.real(), value.imag());
}

json::Value number_list_json(std::span<const double> values) {
  json::Array out;
  out.reserve(values.size());
  for (double value : values) out.push_back(number(value));
  return out;
}

json::Value text_list_json(std::span<const std::string> values) {
  json::Array out;
  out.reserve(values.size());
  for (const std::string& value : values) out.emplace_back(value);
  return out;
}

// Cuts a flat row-major list into nested lists, one level per extent, by calling itself on the
// remaining extents. Eight values with shape {2, 2, 2} give an inner size of 4: entry 0 takes
// values 0 to 3, entry 1 takes 4 to 7, and each is cut again with shape {2, 2}.
json::Value shaped_json(std::span<const json::Value> values, std::span<const std::size_t> shape) {
  QL_ASSERT(!shape.empty(), "a shape has at least one extent");
  // The innermost level takes its whole span as one list; a recursive call has already cut that
  // span to the last extent.
  if (shape.size() == 1) return json::Array(values.begin(), values.end());
  std::size_t inner = 1;
  for (std::size_t extent : shape.subspan(1)) inner *= extent;
  // Checked before any subspan is taken, since a subspan past the end is undefined behaviour.
  // Values beyond the product of the extents are left out of the result.
  QL_ASSERT(values.size() >= shape[0] * inner, "shaped values fill every extent of their shape");
  json::Array out;
  out.reserve(shape[0]);
  for (std::size_t a = 0; a < shape[0]; ++a) {
    out.push_back(shaped_json(values.subspan(a * inner, inner), shape.subspan(1)));
  }
  return out;
}

// The two-extent form: row a starts at a × row_length. With 2 rows of 2, the second row holds
// values 2 and 3. A row length of 0 gives empty rows.
json::Value index_rows_json(std::span<const json::Value> values, std::size_t rows,
                            std::size_t row_length) {
  QL_ASSERT(values.size() >= rows * row_length, "index rows are filled by their values");
  json::Array out;
  out.reserve(rows);
  for (std::size_t a = 0; a < rows; ++a) {
    const std::span<const json::Value> row = values.subspan(a * row_length, row_length);
    out.emplace_back(json::Array(row.begin(), row.end()));
  }
  return out;
}

json::Value index_list_json(std::span<const std::complex<double>> values) {
  return complex_list(values);
}

// Composition and temperature are set even when the model has none, as null, so each model object
// carries the same members.
json::Value model_json(const material::catalogue::ModelSummary& model) {
  json::Object out;
  out.set("accuracy", model.accuracy);
  out.set("axes", text_list_json(model.axes));
  out.set("composition", optional_number(model.composition));
  out.set("default", model.is_default);
  out.set("id", model.id);
  out.set("name", model.name);
  out.set("range_um", number_pair(model.range_um.first, model.range_um.second));
  out.set("sources", text_list_json(model.sources));
  out.set("temperature_k", optional_number(model.temperature_k));
  return out;
}

json::Value material_json(const material::catalogue::MaterialSummary& material) {
  json::Array models;
  models.reserve(material.models.size());
  for (const auto& model : material.models) models.push_back(model_json(model));
  json::Object out;
  out.set("formula", material.formula);
  out.set("id", material.id);
  out.set("models", std::move(models));
  out.set("name", material.name);
  return out;
}

json::Value slab_mode_json(const mode::slab::SlabModeField& mode) {
  json::Object out;
  out.set("effective_index", number(mode.effective_index));
  out.set("field", number_list_json(mode.field));
  out.set("order", mode.order);
  out.set("polarization", mode.polarization);
  out.set("x_um", number_list_json(mode.x_um));
  return out;
}

json::Value vector_mode_json(const mode::vector::ModeRecord& mode) {
  // The number of rows comes from y and the row length from x, which matches the row-major layout
  // field_json expects for all six components.
  const std::size_t ny = mode.y_um.size();
  const std::size_t nx = mode.x_um.size();
  json::Object out;
  out.set("effective_index", complex_json(mode.effective_index));
  out.set("ex", field_json(mode.ex, ny, nx));
  out.set("ey", field_json(mode.ey, ny, nx));
  out.set("ez", field_json(mode.ez, ny, nx));
  out.set("hx", field_json(mode.hx, ny, nx));
  out.set("hy", field_json(mode.hy, ny, nx));
  out.set("hz", field_json(mode.hz, ny, nx));
  out.set("te_fraction", number(mode.te_fraction));
  out.set("x_um", number_list_json(mode.x_um));
  out.set("y_um", number_list_json(mode.y_um));
  return out;
}

json::Value s_parameters_json(const FdfdSParameters& parameters) {
  const std::size_t n = parameters.ports.size();
  const std::size_t count = parameters.wavelength_um.size();
  // Wavelength is the outermost extent, then two port indices: entry (w, a, b) sits at (w × n + a)
  // × n + b in the flat list.
  const std::size_t shape[] = {count, n, n};
  // Kept in a local because index_rows_json reads through a span into it. number_list_json returns
  // an array even for an empty list, so the pointer from if_array below can be dereferenced.
  const json::Value indices = number_list_json(parameters.effective_index);
  json::Object out;
  out.set("cell_um", number_pair(parameters.cell_um[0], parameters.cell_um[1]));
  out.set("effective_index", index_rows_json(*indices.if_array(), count, n));
  out.set("polarization", parameters.polarization);
  out.set("ports", text_list_json(parameters.ports));
  out.set("s", shaped_json(complex_list(parameters.s), shape));
  out.set("wavelength_um", number_list_json(parameters.wavelength_um));
  return out;
}

json::Value spectrum_json(const SParameters& parameters) {
  const std::size_t n = parameters.ports.size();
  // For the interferometer's 11 wavelengths and 4 ports this is 11 × 4 × 4 = 176 pairs.
  const std::size_t shape[] = {parameters.wavelength_um.size(), n, n};
  const json::Array pairs = complex_list(parameters.s);
  json::Object out;
  out.set("ports", text_list_json(parameters.ports));
  out.set("s", shaped_json(pairs, shape));
  out.set("wavelength_um", number_list_json(parameters.wavelength_um));
  return out;
}

core::Result<json::Array> event_values(std::span<const std::string> events) {
  json::Array out;
  out.reserve(events.size());
  for (const std::string& text : events) {
    core::Result<json::Value, json::ParseError> value = json::parse(text);
    // The first text that does not parse ends the conversion with its error, and the events
    // already parsed are dropped.
    if (!value.ok()) return event_error(value.error());
    out.push_back(std::move(value).value());
  }
  return out;
}

error::Error event_error(const json::ParseError& error) {
  return error::Parse{"event", error.text()};
}

// The path goes through display_text, so a file name that is not UTF-8 can still be reported.
error::Error io_error(const std::filesystem::path& path, std::string reason) {
  return error::Io{display_text(path), std::move(reason)};
}

// A native path can hold bytes that are not UTF-8, while the results and errors built from it are
// text. Valid sequences are copied unchanged and invalid ones replaced, so two different paths can
// give the same text.
std::string display_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const auto* bytes = reinterpret_cast<const unsigned char*>(native.data());
  std::string out;
  out.reserve(native.size());
  std::size_t at = 0;
  while (at < native.size()) {
    const std::size_t available = native.size() - at;
    char32_t code = 0;
    const std::size_t length = utf8::decode(bytes + at, available, code);
    if (length > 0) {
      out.append(native, at, length);
      at += length;
    } else {
      // The UTF-8 bytes of U+FFFD, the replacement character. They can be longer than what they
      // replace, so the output may outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      // Skips the invalid bytes that the one replacement character stands for. The step must be at
      // least 1, or the loop would not end.
      at += utf8::prefix_length(bytes + at, available);
    }
  }
  return out;
}

}  // namespace facade::conformance
