// The spectrum pipeline: netlist text to instances, netlist, compiled circuit and S-parameters.
#include "facade/circuit_text/spectrum.h"

#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "circuit/components/coupler.h"
#include "circuit/components/ring.h"
#include "circuit/components/splitter.h"
#include "circuit/netlist.h"
#include "circuit/solve.h"
#include "compact/touchstone.h"
#include "core/constants.h"
#include "core/numbers.h"
#include "core/text.h"
#include "facade/circuit_text/internal/data.h"
#include "json/messages.h"

namespace circuit::text {
namespace {

constexpr std::array<std::string_view, 11> kKinds = {
    "waveguide",           "bend",       "phase-shifter", "coupler",
    "directional-coupler", "y-branch",   "ring-all-pass", "ring-add-drop",
    "terminator",          "touchstone", "fixed"};

std::string kind_list() {
  std::string out;
  for (const std::string_view kind : kKinds) {
    if (!out.empty()) {
      out += ", ";
    }
    out += kind;
  }
  return out;
}

// The instance's name and kind are the user's, cut as messages cut what they echo; the reason
// cuts what it echoes itself.
error::Error instance_error(std::string_view name, std::string_view kind, std::string reason) {
  std::string text = "instance ";
  text += ::text::excerpt(name);
  text += " (";
  text += ::text::excerpt(kind);
  text += "): ";
  text += reason;
  return error::Error{error::InvalidValue{"netlist", std::move(text)}};
}

error::Error instance_error(const Settings& settings, std::string reason) {
  return instance_error(settings.name, settings.kind, std::move(reason));
}

error::Error netlist_error(circuit::netlist::NetlistError error) {
  return error::Netlist{std::move(error)};
}

std::optional<json::Value> take(Settings& settings, std::string_view key) {
  const auto found = settings.values.find(std::string(key));
  if (found == settings.values.end()) {
    return std::nullopt;
  }
  json::Value value = std::move(found->second);
  settings.values.erase(found);
  return value;
}

core::Result<ComponentHandle> build_fixed(Settings& settings) {
  std::optional<json::Value> ports = take(settings, "ports");
  if (!ports) {
    return instance_error(settings, "needs its ports");
  }
  std::vector<std::string> names;
  const json::Array* port_list = ports->if_array();
  if (port_list == nullptr) {
    return instance_error(settings, "ports must be a list of names: " +
                                        json::invalid_type(json::describe(*ports), "a sequence"));
  }
  for (const json::Value& port : *port_list) {
    const std::string* name = port.if_string();
    if (name == nullptr) {
      return instance_error(settings, "ports must be a list of names: " +
                                          json::invalid_type(json::describe(port), "a string"));
    }
    names.push_back(*name);
  }

  std::optional<json::Value> s = take(settings, "s");
  if (!s) {
    return instance_error(settings, "needs its S-matrix, s");
  }
  const auto malformed = [&](const json::Value& found, std::string_view expected) {
    return instance_error(settings, "s must be rows of [re, im] pairs: " +
                                        json::invalid_type(json::describe(found), expected));
  };
  const json::Array* rows = s->if_array();
  if (rows == nullptr) {
    return malformed(*s, "a sequence of rows");
  }
  compact::model::Rows values;
  for (const json::Value& row : *rows) {
    const json::Array* entries = row.if_array();
    if (entries == nullptr) {
      return malformed(row, "a row of [re, im] pairs");
    }
    std::vector<std::complex<double>> out_row;
    for (const json::Value& entry : *entries) {
      const json::Array* pair = entry.if_array();
      if (pair == nullptr) {
        return malformed(entry, "a [re, im] pair");
      }
      if (pair->size() != 2) {
        return instance_error(settings, "s must be rows of [re, im] pairs: " +
                                            json::invalid_length(pair->size(), "2 elements"));
      }
      const std::optional<double> re = (*pair)[0].as_number();
      if (!re) {
        return malformed((*pair)[0], "a number");
      }
      const std::optional<double> im = (*pair)[1].as_number();
      if (!im) {
        return malformed((*pair)[1], "a number");
      }
      out_row.emplace_back(*re, *im);
    }
    values.push_back(std::move(out_row));
  }
  QL_ASSIGN_OR_RETURN(compact::SMatrix matrix, compact::model::check_smatrix(std::move(values)));
  QL_ASSIGN_OR_RETURN(compact::model::Fixed fixed,
                      compact::model::Fixed::make("fixed", names, std::move(matrix)));
  return ComponentHandle(std::make_shared<compact::model::Fixed>(std::move(fixed)));
}

template <class Ring>
core::Result<ComponentHandle> build_ring(Settings& settings) {
  QL_ASSIGN_OR_RETURN(const components::waveguide::Dispersion guide,
                      waveguide_spec(settings, true));
  QL_ASSIGN_OR_RETURN(Ring ring, Ring::make(guide));
  QL_ASSIGN_OR_RETURN(const std::optional<double> loss,
                      setting_number(settings, "round_trip_loss_db"));
  if (loss) {
    QL_ASSIGN_OR_RETURN(ring, components::ring::check_round_trip_loss(std::move(ring), *loss));
  }
  return ComponentHandle(std::make_shared<Ring>(std::move(ring)));
}

core::Result<ComponentHandle> build(Settings& settings) {
  namespace wg = components::waveguide;
  namespace cp = components::coupler;
  const std::string_view kind = settings.kind;
  if (kind == "waveguide") {
    QL_ASSIGN_OR_RETURN(const wg::Dispersion guide, waveguide_spec(settings, false));
    return ComponentHandle(std::make_shared<wg::Waveguide>(wg::uniform(guide)));
  }
  if (kind == "bend") {
    QL_ASSIGN_OR_RETURN(const double radius_um, required_number(settings, "radius_um"));
    QL_ASSIGN_OR_RETURN(const wg::Dispersion guide, waveguide_spec(settings, true));
    QL_ASSIGN_OR_RETURN(wg::Bend bend, wg::bend(radius_um, guide));
    return ComponentHandle(std::make_shared<wg::Bend>(std::move(bend)));
  }
  if (kind == "phase-shifter") {
    return ComponentHandle(std::make_shared<wg::PhaseShifter>(wg::phase_shifter()));
  }
  if (kind == "coupler") {
    QL_ASSIGN_OR_RETURN(const std::optional<double> loss,
                        setting_number(settings, "excess_loss_db"));
    cp::Coupler coupler = cp::ports_and_parameters();
    if (loss) {
      QL_ASSIGN_OR_RETURN(coupler, cp::with_excess_loss(std::move(coupler), *loss));
    }
    return ComponentHandle(std::make_shared<cp::Coupler>(std::move(coupler)));
  }
  if (kind == "directional-coupler") {
    QL_ASSIGN_OR_RETURN(const double kappa, required_number(settings, "coupling_per_um"));
    QL_ASSIGN_OR_RETURN(const wg::Dispersion guide, waveguide_spec(settings, true));
    const double delta = kappa * guide.wavelength.um / core::kPi;
    cp::Supermodes modes{.even = guide, .odd = guide};
    modes.even.effective_index += delta / 2.0;
    modes.even.group_index += delta / 2.0;
    modes.odd.effective_index -= delta / 2.0;
    modes.odd.group_index -= delta / 2.0;
    QL_ASSIGN_OR_RETURN(cp::DirectionalCoupler coupler, cp::directional(modes));
    return ComponentHandle(std::make_shared<cp::DirectionalCoupler>(std::move(coupler)));
  }
  if (kind == "y-branch") {
    return ComponentHandle(
        std::make_shared<components::splitter::YBranch>(components::splitter::y_branch()));
  }
  if (kind == "ring-all-pass") {
    return build_ring<components::ring::AllPassRing>(settings);
  }
  if (kind == "ring-add-drop") {
    return build_ring<components::ring::AddDropRing>(settings);
  }
  if (kind == "terminator") {
    return ComponentHandle(
        std::make_shared<compact::model::Fixed>(compact::model::Fixed::terminator()));
  }
  if (kind == "touchstone") {
    QL_ASSIGN_OR_RETURN(const std::optional<std::string> file, setting_string(settings, "file"));
    if (!file) {
      return instance_error(settings, "needs its file");
    }
    QL_ASSIGN_OR_RETURN(const std::optional<std::string> convention,
                        setting_string(settings, "convention"));
    if (!convention) {
      return instance_error(settings,
                            "needs its file's convention, \"physics\" or \"engineering\"");
    }
    QL_ASSIGN_OR_RETURN(compact::model::Measured measured,
                        touchstone_component(*file, *convention));
    return ComponentHandle(std::make_shared<compact::model::Measured>(std::move(measured)));
  }
  if (kind == "fixed") {
    return build_fixed(settings);
  }
  return instance_error(settings,
                        "no kind " + ::text::excerpt(kind) + "; the kinds are " + kind_list());
}

struct Value {
  std::string instance;
  std::string key;
  double value;
};

}  // namespace

core::Result<std::optional<std::string>> setting_string(Settings& settings, std::string_view key) {
  std::optional<json::Value> value = take(settings, key);
  if (!value) {
    return std::optional<std::string>();
  }
  const std::string* text = value->if_string();
  if (text == nullptr) {
    return instance_error(settings, ::text::excerpt(key) + " must be a string, not " +
                                        ::text::excerpt(json::to_text(*value)));
  }
  return std::optional<std::string>(*text);
}

core::Result<std::optional<double>> setting_number(Settings& settings, std::string_view key) {
  std::optional<json::Value> value = take(settings, key);
  if (!value) {
    return std::optional<double>();
  }
  const std::optional<double> number = value->as_number();
  if (!number) {
    return instance_error(settings, ::text::excerpt(key) + " must be a number, not " +
                                        ::text::excerpt(json::to_text(*value)));
  }
  return number;
}

core::Result<double> required_number(Settings& settings, std::string_view key) {
  QL_ASSIGN_OR_RETURN(const std::optional<double> number, setting_number(settings, key));
  if (!number) {
    return instance_error(settings, "needs " + std::string(key));
  }
  return *number;
}

core::Result<components::waveguide::Dispersion> waveguide_spec(Settings& settings, bool with_loss) {
  QL_ASSIGN_OR_RETURN(const double wavelength_um, required_number(settings, "wavelength_um"));
  if (!(std::isfinite(wavelength_um) && wavelength_um > 0.0)) {
    return error::Error{error::InvalidValue{
        "wavelength", "must be positive and finite, got " + numbers::plain(wavelength_um) + " um"}};
  }
  QL_ASSIGN_OR_RETURN(const double n_eff, required_number(settings, "n_eff"));
  QL_ASSIGN_OR_RETURN(const double n_g, required_number(settings, "n_g"));
  QL_ASSIGN_OR_RETURN(const std::optional<double> dispersion,
                      setting_number(settings, "dispersion_ps_per_nm_km"));
  std::optional<double> loss;
  if (with_loss) {
    QL_ASSIGN_OR_RETURN(loss, setting_number(settings, "loss_db_per_cm"));
  }
  return components::waveguide::Dispersion{
      .wavelength = {wavelength_um},
      .effective_index = n_eff,
      .group_index = n_g,
      .dispersion = dispersion.value_or(0.0),
      .loss_db_per_cm = loss.value_or(0.0),
      .polarization = std::nullopt,
  };
}

core::Result<compact::model::Measured> touchstone_component(std::string_view file,
                                                            std::string_view convention) {
  QL_ASSIGN_OR_RETURN(const compact::touchstone::TouchstoneData data,
                      compact::touchstone::read(std::filesystem::path(std::string(file))));
  QL_ASSIGN_OR_RETURN(const auto time_convention, facade::parse_time_convention(convention));
  QL_ASSIGN_OR_RETURN(compact::model::Spectrum measured, data.to_spectrum(time_convention));
  std::vector<double> rounded;
  rounded.reserve(measured.wavelength_um.size());
  for (const double w : measured.wavelength_um) {
    const double r = std::round(w * 1e9) / 1e9;  // std::round takes halves away from zero
    if (!(std::isfinite(r) && r > 0.0)) {
      return error::Error{error::InvalidValue{
          "wavelength", "must be positive and finite, got " + numbers::plain(r) + " um"}};
    }
    rounded.push_back(r);
  }
  QL_ASSIGN_OR_RETURN(compact::model::Spectrum spectrum,
                      compact::model::Spectrum::make(std::move(measured.ports), std::move(rounded),
                                                     std::move(measured.matrices)));
  return compact::model::Measured::make(spectrum, std::string(file));
}

core::Result<facade::SParameters> spectrum(std::string_view netlist,
                                           const std::vector<double>& wavelength_um) {
  auto read = read_data(netlist);
  if (!read.ok()) {
    return error::Error{error::Parse{"netlist", read.error().text()}};
  }
  Data data = std::move(read).value();

  circuit::netlist::Netlist circuit_netlist;
  std::vector<Value> values;
  for (auto& [name, object] : data.instances) {
    Settings settings{.name = name, .kind = {}, .values = {}};
    for (const json::Member& member : object) {
      settings.values.insert_or_assign(member.name, member.value);
    }
    std::optional<json::Value> kind = take(settings, "kind");
    const std::string* kind_text = kind ? kind->if_string() : nullptr;
    if (kind_text == nullptr) {
      return error::Error{error::InvalidValue{
          "netlist",
          "instance " + ::text::excerpt(name) + " needs its kind, one of " + kind_list()}};
    }
    settings.kind = *kind_text;
    QL_ASSIGN_OR_RETURN(ComponentHandle component, build(settings));
    for (const auto& [key, value] : settings.values) {
      const std::optional<double> number = value.as_number();
      if (!number) {
        return instance_error(settings, "the value of " + ::text::excerpt(key) +
                                            " must be a number, not " +
                                            ::text::excerpt(json::to_text(value)));
      }
      values.push_back({.instance = name, .key = key, .value = *number});
    }
    if (auto added = circuit_netlist.add_instance(name, std::move(component)); !added.ok()) {
      return netlist_error(std::move(added).error());
    }
  }
  for (const Value& value : values) {
    if (auto set = circuit_netlist.set_value(value.instance, value.key, value.value); !set.ok()) {
      return netlist_error(std::move(set).error());
    }
  }
  for (const auto& [a, b] : data.connections) {
    if (auto joined = circuit_netlist.connect(a, b); !joined.ok()) {
      return netlist_error(std::move(joined).error());
    }
  }
  for (const auto& [external, port] : data.ports) {
    if (auto exposed = circuit_netlist.expose(external, port); !exposed.ok()) {
      return netlist_error(std::move(exposed).error());
    }
  }
  QL_ASSIGN_OR_RETURN(const std::vector<double> checked, facade::check_wavelengths(wavelength_um));
  QL_ASSIGN_OR_RETURN(const std::shared_ptr<const solve::Circuit> circuit,
                      solve::Circuit::compile(circuit_netlist));
  QL_ASSIGN_OR_RETURN(const compact::model::Spectrum result,
                      compact::model::of_component(*circuit, checked, circuit->values()));
  return facade::SParameters::from_spectrum(result);
}

}  // namespace circuit::text
