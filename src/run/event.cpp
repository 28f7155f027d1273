// Events as compact JSON objects: the type word first, then each member in its value form.
#include "run/event.h"

#include <array>

#include "json/writer.h"

namespace run {
namespace {

// The type words, by the position of their payload in Event::Payload.
constexpr std::array<std::string_view, std::variant_size_v<Event::Payload>> kTypeWords = {
    "started",
    "scene",
    "permittivity",
    "mode",
    "sweep_point",
    "field",
    "s_parameters",
    "finished",
    "mode_field",
    "sweep_shapes",
    "sweep_permittivity",
    "sweep_mode",
    "sweep",
    "sweep_field",
    "cut",
    "solver",
    "solve_error",
    "fdtd_frame",
    "fdtd_progress",
    "fdtd_spectrum",
    "fdtd_resonances",
};

using json::Writer;

// One writer per value form; the same member name has the same form wherever it occurs.
void put(Writer& w, const std::string& text) { w.string(text); }
void put(Writer& w, double number) { w.number(number); }
void put(Writer& w, std::uint64_t count) { w.integer(count); }
void put(Writer& w, bool flag) { w.boolean(flag); }

void put(Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void put(Writer& w, const std::optional<double>& number) {
  if (number) {
    w.number(*number);
  } else {
    w.null();
  }
}

void put(Writer& w, const std::optional<std::uint64_t>& count) {
  if (count) {
    w.integer(*count);
  } else {
    w.null();
  }
}

void put(Writer& w, const events::Pair& pair) {
  w.begin_array().number(pair[0]).number(pair[1]).end_array();
}

void put(Writer& w, const events::Complex& value) {
  w.begin_array().number(value.real()).number(value.imag()).end_array();
}

void put(Writer& w, const std::array<std::string, 2>& texts) {
  w.begin_array().string(texts[0]).string(texts[1]).end_array();
}

void put(Writer& w, const std::array<std::uint64_t, 2>& counts) {
  w.begin_array().integer(counts[0]).integer(counts[1]).end_array();
}

void put(Writer& w, const std::vector<double>& numbers) { w.number_array(numbers); }

void put(Writer& w, const raster::Raster& raster) { raster::write(w, raster); }

void put(Writer& w, const events::Series& series) {
  w.begin_object().key("label").string(series.label).key("values");
  w.number_array(series.values).end_object();
}

void put(Writer& w, const events::Resonance& r) {
  w.begin_object()
      .key("wavelength_um")
      .number(r.wavelength_um)
      .key("frequency")
      .number(r.frequency)
      .key("q")
      .number(r.q)
      .key("decay")
      .number(r.decay)
      .key("amplitude")
      .number(r.amplitude)
      .key("error")
      .number(r.error)
      .end_object();
}

// Lists of texts, complex values, label pairs, shapes, series and resonances.
template <class T>
void put(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) put(w, item);
  w.end_array();
}

// Writes name/value pairs as members of the open object.
void members(Writer&) {}

template <class T, class... Rest>
void members(Writer& w, std::string_view name, const T& value, const Rest&... rest) {
  w.key(name);
  put(w, value);
  members(w, rest...);
}

void body(Writer& w, const events::Started& e) { members(w, "job", e.job, "kind", e.kind); }

void body(Writer& w, const events::Scene& e) { stack::write_scene_members(w, e.scene); }

void body(Writer& w, const events::Permittivity& e) {
  members(w, "view", e.view, "axes", e.axes, "wavelength_um", e.wavelength_um, "raster", e.raster);
}

void body(Writer& w, const events::Mode& e) {
  members(w, "label", e.label, "wavelength_um", e.wavelength_um, "effective_index",
          e.effective_index, "te_fraction", e.te_fraction, "intensity", e.intensity, "cut_y_um",
          e.cut_y_um);
}

void body(Writer& w, const events::SweepPoint& e) {
  members(w, "parameter", e.parameter, "value", e.value, "wavelength_um", e.wavelength_um,
          "effective_indices", e.effective_indices, "te_fractions", e.te_fractions);
}

void body(Writer& w, const events::Field& e) {
  members(w, "label", e.label, "wavelength_um", e.wavelength_um, "z_um", e.z_um, "intensity",
          e.intensity);
}

void body(Writer& w, const events::SParameters& e) {
  members(w, "wavelength_um", e.wavelength_um, "ports", e.ports, "effective_indices",
          e.effective_indices);
  const std::size_t n = e.ports.size();
  QL_ASSERT(e.s.size() == n * n, "an S-matrix has one row and one column per port");
  w.key("s").begin_array();
  for (std::size_t row = 0; row < n; ++row) {
    w.begin_array();
    for (std::size_t column = 0; column < n; ++column) put(w, e.s[row * n + column]);
    w.end_array();
  }
  w.end_array();
}

void body(Writer& w, const events::Finished& e) {
  members(w, "stopped", e.stopped, "seconds", e.seconds);
}

void body(Writer& w, const events::ModeField& e) {
  members(w, "label", e.label, "wavelength_um", e.wavelength_um, "component", e.component, "values",
          e.values);
}

void body(Writer& w, const events::SweepShapes& e) {
  members(w, "point", e.point, "value", e.value);
  w.key("shapes");
  stack::write_shapes(w, e.shapes);
}

void body(Writer& w, const events::SweepPermittivity& e) {
  members(w, "point", e.point, "value", e.value, "view", e.view, "axes", e.axes, "wavelength_um",
          e.wavelength_um, "raster", e.raster);
}

void body(Writer& w, const events::SweepMode& e) {
  members(w, "point", e.point, "value", e.value, "label", e.label, "wavelength_um", e.wavelength_um,
          "effective_index", e.effective_index, "te_fraction", e.te_fraction, "intensity",
          e.intensity, "component", e.component, "field", e.field, "cut_y_um", e.cut_y_um);
}

void body(Writer& w, const events::Sweep& e) {
  members(w, "parameter", e.parameter, "from", e.from, "to", e.to, "points", e.points);
}

void body(Writer& w, const events::SweepField& e) {
  members(w, "point", e.point, "value", e.value, "label", e.label, "wavelength_um", e.wavelength_um,
          "z_um", e.z_um, "intensity", e.intensity);
}

void body(Writer& w, const events::Cut& e) { members(w, "normal", e.normal, "at_um", e.at_um); }

void body(Writer& w, const events::Solver& e) {
  members(w, "module", e.module, "cells", e.cells, "step_um", e.step_um, "unknowns", e.unknowns,
          "details", e.details);
}

void body(Writer& w, const events::SolveError& e) {
  members(w, "point", e.point, "value", e.value, "measure", e.measure, "error", e.error);
}

void body(Writer& w, const events::FdtdFrame& e) {
  members(w, "step", e.step, "time_um", e.time_um, "field", e.field, "z_um", e.z_um, "nx", e.nx,
          "ny", e.ny, "x_um", e.x_um, "y_um", e.y_um, "peak", e.peak, "data", e.data);
}

void body(Writer& w, const events::FdtdProgress& e) {
  members(w, "step", e.step, "time_um", e.time_um, "until_um", e.until_um, "decay", e.decay,
          "fraction", e.fraction, "steps_seconds", e.steps_seconds, "frames_seconds",
          e.frames_seconds, "cell_updates_per_second", e.cell_updates_per_second);
}

void body(Writer& w, const events::FdtdSpectrum& e) {
  members(w, "monitor", e.monitor, "kind", e.kind, "quantity", e.quantity, "wavelengths_um",
          e.wavelengths_um, "series", e.series, "time_um", e.time_um, "last", e.last);
}

void body(Writer& w, const events::FdtdResonances& e) {
  members(w, "monitor", e.monitor, "position_um", e.position_um, "component", e.component,
          "resonances", e.resonances);
}

}  // namespace

std::string_view Event::type() const { return kTypeWords[payload_.index()]; }

void Event::serialize(std::string& out) const {
  Writer w(out, json::DoubleForm::kEvent, json::Layout::kCompact);
  w.begin_object().key("type").string(type());
  std::visit([&w](const auto& payload) { body(w, payload); }, payload_);
  w.end_object();
}

}  // namespace run
