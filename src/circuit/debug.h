// Debug texts of the component records: the record's name, then its fields in declaration order,
// as internal-failure messages show them (numbers in their debug form, texts quoted).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/component.h"

namespace circuit::debug {

std::string text(const Wavelength& w);       // Wavelength(1.55)
std::string text(Polarization p);            // Te
std::string text(Fidelity f);                // Analytic
std::string text(const PortMode& m);         // PortMode { polarization: Te, … }
std::string text(const Port& p);             // Port { name: "o1", mode: None }
std::string text(const Parameter& p);        // Parameter { name: "length", … }
std::string text(const Provenance& p);       // Provenance { fidelity: Analytic, … }
std::string text(const SMatrix& s);          // SMatrix { n: 2, values: [Complex { re: …
std::string text(double value);              // 1.0, 0.25, NaN
std::string text(const std::string& value);  // quoted
std::string text(const std::pair<double, double>& value);  // (1.5, 1.6)

// [a, b, …] of the items' texts.
template <class T>
std::string list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += text(items[k]);
  }
  return out + "]";
}

// Some(…) or None.
template <class T>
std::string optional(const std::optional<T>& value) {
  return value ? "Some(" + text(*value) + ")" : "None";
}

// "Name { a: …, b: … }" from (field, text) pairs.
std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields);

}  // namespace circuit::debug
