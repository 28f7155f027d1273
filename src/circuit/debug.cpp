// Debug texts of the component records.
#include "circuit/debug.h"

#include "core/numbers.h"
#include "core/text.h"

namespace circuit::debug {

std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += field;
    out += ": ";
    out += value;
  }
  return out + " }";
}

std::string text(double value) { return numbers::debug(value); }
std::string text(const std::string& value) { return ::text::quoted(value); }
std::string text(const std::pair<double, double>& value) {
  std::string out = "(";
  out += text(value.first);
  out += ", ";
  out += text(value.second);
  out += ")";
  return out;
}
std::string text(const Wavelength& w) { return "Wavelength(" + text(w.um) + ")"; }
std::string text(Polarization p) { return p == Polarization::kTe ? "Te" : "Tm"; }

std::string text(Fidelity f) {
  switch (f) {
    case Fidelity::kAnalytic:
      return "Analytic";
    case Fidelity::kCompact:
      return "Compact";
    case Fidelity::kTwoD:
      return "TwoD";
    case Fidelity::kThreeD:
      return "ThreeD";
    case Fidelity::kMeasured:
      return "Measured";
  }
  return "Analytic";
}

std::string text(const PortMode& m) {
  return record("PortMode", {{"polarization", text(m.polarization)},
                             {"order", numbers::integer(std::uint64_t{m.order})},
                             {"effective_index", text(m.effective_index)},
                             {"group_index", optional(m.group_index)},
                             {"wavelength", text(m.wavelength)}});
}

std::string text(const Port& p) {
  return record("Port", {{"name", text(p.name)}, {"mode", optional(p.mode)}});
}

std::string text(const Parameter& p) {
  return record("Parameter", {{"name", text(p.name)},
                              {"unit", text(p.unit)},
                              {"default", text(p.default_value)},
                              {"min", text(p.min)},
                              {"max", text(p.max)}});
}

std::string text(const Provenance& p) {
  return record("Provenance", {{"fidelity", text(p.fidelity)},
                               {"source", text(p.source)},
                               {"error", optional(p.error)},
                               {"validity", optional(p.validity)}});
}

std::string text(const SMatrix& s) {
  std::string values = "[";
  for (std::size_t k = 0; k < s.values.size(); ++k) {
    if (k > 0) values += ", ";
    values +=
        record("Complex", {{"re", text(s.values[k].real())}, {"im", text(s.values[k].imag())}});
  }
  values += "]";
  return record("SMatrix", {{"n", numbers::integer(std::uint64_t{s.n})}, {"values", values}});
}

}  // namespace circuit::debug
