// run::Event: the records a run produces, one JSON line each in events.jsonl.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "raster/raster.h"
#include "stack/scene.h"

namespace run {

// The payload of each event type. Members are listed in the order in which they are written,
// after `type`; a double that is not finite is written as null wherever it occurs.
namespace events {

using Pair = std::array<double, 2>;
using Complex = std::complex<double>;

struct Started {
  std::string job;
  std::string kind;
};

// The scene of a structure at a wavelength, as stack::Stack builds it.
struct Scene {
  stack::Scene scene;
};

struct Permittivity {
  std::string view;
  std::array<std::string, 2> axes;  // the raster's horizontal and vertical axis names
  double wavelength_um;
  raster::Raster raster;
};

struct Mode {
  std::string label;
  double wavelength_um;
  Complex effective_index;
  double te_fraction;
  raster::Raster intensity;
  double cut_y_um;
};

struct SweepPoint {
  std::string parameter;
  double value;
  double wavelength_um;
  std::vector<Complex> effective_indices;
  std::vector<double> te_fractions;
};

struct Field {
  std::string label;
  double wavelength_um;
  double z_um;
  raster::Raster intensity;
};

// The S-matrix at one wavelength: ports.size() rows of ports.size() values, row after row.
struct SParameters {
  double wavelength_um;
  std::vector<std::string> ports;
  std::vector<double> effective_indices;
  std::vector<Complex> s;
};

struct Finished {
  std::optional<std::string> stopped;  // "requested", "timeout", or null when the run went on
  double seconds;
};

struct ModeField {
  std::string label;
  double wavelength_um;
  std::string component;
  raster::Raster values;
};

struct SweepShapes {
  std::uint64_t point;
  double value;
  std::vector<stack::ShapeEntry> shapes;
};

struct SweepPermittivity {
  std::uint64_t point;
  double value;
  std::string view;
  std::array<std::string, 2> axes;
  double wavelength_um;
  raster::Raster raster;
};

struct SweepMode {
  std::uint64_t point;
  double value;
  std::string label;
  double wavelength_um;
  Complex effective_index;
  double te_fraction;
  raster::Raster intensity;
  std::string component;
  raster::Raster field;
  double cut_y_um;
};

struct Sweep {
  std::string parameter;
  double from;
  double to;
  std::uint64_t points;
};

struct SweepField {
  std::uint64_t point;
  double value;
  std::string label;
  double wavelength_um;
  double z_um;
  raster::Raster intensity;
};

struct Cut {
  std::string normal;
  double at_um;
};

struct Solver {
  std::string module;
  std::array<std::uint64_t, 2> cells;
  double step_um;
  std::uint64_t unknowns;
  std::vector<std::array<std::string, 2>> details;  // label and value of each line
};

struct SolveError {
  std::optional<std::uint64_t> point;  // null outside a sweep
  double value;
  std::string measure;
  double error;
};

struct FdtdFrame {
  std::uint64_t step;
  double time_um;
  std::string field;  // the field component shown
  double z_um;
  std::uint64_t nx;
  std::uint64_t ny;
  Pair x_um;
  Pair y_um;
  double peak;
  std::string data;  // the frame's values in Base64
};

struct FdtdProgress {
  std::uint64_t step;
  double time_um;
  double until_um;
  double decay;
  std::optional<double> fraction;
  double steps_seconds;
  double frames_seconds;
  double cell_updates_per_second;
};

struct Series {
  std::string label;
  std::vector<double> values;
};

struct FdtdSpectrum {
  std::string monitor;
  std::string kind;
  std::string quantity;
  std::vector<double> wavelengths_um;
  std::vector<Series> series;
  double time_um;
  bool last;
};

struct Resonance {
  double wavelength_um;
  double frequency;
  double q;
  double decay;
  double amplitude;
  double error;
};

struct FdtdResonances {
  std::string monitor;
  std::vector<double> position_um;
  std::string component;
  std::vector<Resonance> resonances;
};

}  // namespace events

// One event: a tagged record of one of the 21 types, in their declaration order.
class Event {
 public:
  using Payload =
      std::variant<events::Started, events::Scene, events::Permittivity, events::Mode,
                   events::SweepPoint, events::Field, events::SParameters, events::Finished,
                   events::ModeField, events::SweepShapes, events::SweepPermittivity,
                   events::SweepMode, events::Sweep, events::SweepField, events::Cut,
                   events::Solver, events::SolveError, events::FdtdFrame, events::FdtdProgress,
                   events::FdtdSpectrum, events::FdtdResonances>;

  template <class T>
    requires std::is_constructible_v<Payload, T&&>
  Event(T&& payload) : payload_(std::forward<T>(payload)) {}  // NOLINT: implicit by design

  // The type word written as `type`: "started", "scene", …, "fdtd_resonances".
  std::string_view type() const;
  const Payload& payload() const { return payload_; }

  // Appends the event as one compact JSON object to `out`: `type` first, then the members in
  // their order; no line feed. Cannot fail: the writer escapes every text.
  void serialize(std::string& out) const;

 private:
  Payload payload_;
};

}  // namespace run
