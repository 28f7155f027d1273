// Parameter sets: named expressions resolved in dependency order, evaluated, and re-evaluated with
// parameters held at given values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "expr/compiled.h"
#include "expr/scope.h"

namespace expr {

// A failure of a parameter set: the parameter's name (empty when several are concerned, as in a
// cycle) and the message.
struct ParameterError {
  std::string name;
  std::string message;

  friend bool operator==(const ParameterError&, const ParameterError&) = default;
};

struct ParameterEntry {
  std::string text;             // the expression text
  std::uint64_t scope_index;    // its entry in the scope
  CompiledExpression compiled;  // compiled with the kinds of the parameters it uses
};

struct Override {
  std::uint64_t scope_index;
  double value;
};

// A complete, consistent set: every parameter compiled and evaluated. Copies are deep and
// independent; a set handed out is never changed.
class Parameters {
 public:
  // The set without parameters: the seven coordinates, values all 0. (The language's `new`.)
  static Parameters empty();

  // A copy with the parameter `name` held at `value` and every parameter recomputed; overrides
  // made by earlier calls stay in force. Fails with "isn't a parameter" for a coordinate or an
  // undeclared name, "can't be set to {}" for a value that is not finite, or the first evaluation
  // failure of the copy. This set is not changed.
  core::Result<Parameters, ParameterError> set(std::string_view name, double value) const;

  // The kind recorded for the declared parameter `name` (`Zero` when its dimension is not known);
  // none for a name that is not declared and for the seven coordinates.
  std::optional<Kind> dimension_of(std::string_view name) const;

  // The coordinates, then the parameters in declaration order.
  const Scope& scope() const { return scope_; }
  // In declaration order.
  const std::vector<ParameterEntry>& parameters() const { return parameters_; }
  // Positions in `parameters()`, each after the parameters it uses.
  const std::vector<std::uint64_t>& order() const { return order_; }
  const std::vector<Override>& overrides() const { return overrides_; }
  // One value per scope entry (coordinates 0), in base units.
  const std::vector<double>& values() const { return values_; }

 private:
  friend core::Result<Parameters, ParameterError> resolve_parameters(
      const std::vector<std::pair<std::string, std::string>>& pairs);
  friend core::Result<void, ParameterError> evaluate_with_column(Parameters& set);

  Parameters() = default;

  Scope scope_;
  std::vector<ParameterEntry> parameters_;
  std::vector<std::uint64_t> order_;
  std::vector<Override> overrides_;
  std::vector<double> values_;
};

// Resolves (name, expression text) pairs, given in declaration order: declares the names, orders
// the parameters by their use of each other (the first ready in declaration order goes first),
// compiles and evaluates them strictly. Errors: a declaration refused (under the name), "uses
// itself: {} = {}", "the parameters {} use each other in a cycle: {}" (empty name), and compile or
// evaluation failures as "column {}: {}" under the parameter's name.
core::Result<Parameters, ParameterError> resolve_parameters(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Recomputes every parameter of `set` in order, in place (an override's value replaces the
// expression); fails with "column {}: {}" under the name of the first parameter that fails.
core::Result<void, ParameterError> evaluate_with_column(Parameters& set);

}  // namespace expr
