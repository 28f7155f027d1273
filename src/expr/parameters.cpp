// Parameter sets: declaration, dependency order, cycle reports, evaluation and overrides.
#include "expr/parameters.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/numbers.h"
#include "core/text.h"
#include "expr/evaluate.h"
#include "expr/parse/token.h"

namespace expr {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Dependencies = std::vector<std::vector<std::size_t>>;

// For each parameter, the positions of the parameters its text names, in order, repeats kept.
Dependencies dependencies(const Pairs& pairs) {
  Dependencies deps(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    for (const std::string& name : parse::names_in(pairs[k].second)) {
      for (std::size_t p = 0; p < pairs.size(); ++p) {
        if (pairs[p].first == name) {
          deps[k].push_back(p);
          break;
        }
      }
    }
  }
  return deps;
}

// "a", "a and b", "a, b and c".
std::string list_text(const Pairs& pairs, const std::vector<std::size_t>& members) {
  std::string text;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k > 0) text += k + 1 == members.size() ? " and " : ", ";
    text += ::text::excerpt(pairs[members[k]].first);
  }
  return text;
}

// Walks from the first unplaced parameter along each one's first dependency that is unplaced
// until a parameter repeats; the cycle is the path from that parameter's first visit.
std::string cycle_text(const Pairs& pairs, const Dependencies& deps,
                       const std::vector<std::size_t>& unplaced) {
  auto in_unplaced = [&](std::size_t p) {
    return std::find(unplaced.begin(), unplaced.end(), p) != unplaced.end();
  };
  std::vector<std::size_t> path{unplaced.front()};
  while (true) {
    const auto& last = deps[path.back()];
    const auto next = std::find_if(last.begin(), last.end(), in_unplaced);
    QL_ASSERT(next != last.end(), "every unplaced parameter uses another unplaced parameter");
    const auto seen = std::find(path.begin(), path.end(), *next);
    if (seen != path.end()) {
      std::string text;
      for (auto it = seen; it != path.end(); ++it)
        text += ::text::excerpt(pairs[*it].first) + " -> ";
      return text + ::text::excerpt(pairs[*next].first);
    }
    path.push_back(*next);
  }
}

// The evaluation order: repeatedly the first unplaced parameter whose dependencies are placed.
core::Result<std::vector<std::uint64_t>, ParameterError> evaluation_order(
    const Pairs& pairs, const Dependencies& deps) {
  const std::size_t n = pairs.size();
  std::vector<bool> placed(n, false);
  std::vector<std::uint64_t> order;
  while (order.size() < n) {
    std::optional<std::size_t> ready;
    for (std::size_t k = 0; k < n && !ready; ++k) {
      if (placed[k]) continue;
      const bool all = std::all_of(deps[k].begin(), deps[k].end(),
                                   [&](std::size_t d) { return d == k || placed[d]; });
      if (all) ready = k;
    }
    if (!ready) {
      std::vector<std::size_t> unplaced;
      for (std::size_t k = 0; k < n; ++k) {
        if (!placed[k]) unplaced.push_back(k);
      }
      return ParameterError{"",
                            "the parameters " + list_text(pairs, unplaced) +
                                " use each other in a cycle: " + cycle_text(pairs, deps, unplaced)};
    }
    const std::size_t k = *ready;
    if (std::find(deps[k].begin(), deps[k].end(), k) != deps[k].end()) {
      return ParameterError{pairs[k].first, "uses itself: " + ::text::excerpt(pairs[k].first) +
                                                " = " + ::text::excerpt(pairs[k].second)};
    }
    placed[k] = true;
    order.push_back(k);
  }
  return order;
}

}  // namespace

Parameters Parameters::empty() {
  Parameters set;
  set.scope_ = Scope::coordinates();
  set.values_.assign(set.scope_.size(), 0.0);
  return set;
}

core::Result<Parameters, ParameterError> resolve_parameters(const Pairs& pairs) {
  Parameters set = Parameters::empty();
  std::vector<std::uint64_t> indices;
  for (const auto& [name, text] : pairs) {
    auto index = set.scope_.declare(name, Kind::zero());
    if (!index.ok()) return ParameterError{name, std::move(index).error().message};
    indices.push_back(index.value());
  }
  const Dependencies deps = dependencies(pairs);
  QL_ASSIGN_OR_RETURN(set.order_, evaluation_order(pairs, deps));

  std::vector<std::optional<CompiledExpression>> compiled(pairs.size());
  for (const std::uint64_t k : set.order_) {
    auto expression = compile(pairs[k].second, set.scope_);
    if (!expression.ok()) {
      return ParameterError{pairs[k].first, expression.error().display()};
    }
    set.scope_.set_kind(indices[k], expression->value_type());
    compiled[k] = std::move(expression).value();
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    set.parameters_.push_back({pairs[k].second, indices[k], std::move(*compiled[k])});
  }
  set.values_.assign(set.scope_.size(), 0.0);
  QL_TRY(evaluate_with_column(set));
  return set;
}

core::Result<void, ParameterError> evaluate_with_column(Parameters& set) {
  for (const std::uint64_t k : set.order_) {
    const ParameterEntry& entry = set.parameters_[k];
    const auto held =
        std::find_if(set.overrides_.begin(), set.overrides_.end(),
                     [&](const Override& o) { return o.scope_index == entry.scope_index; });
    double value = 0;
    if (held != set.overrides_.end()) {
      value = held->value;
    } else {
      const auto result = evaluate(entry.compiled, set.values_, true);
      if (!result.ok()) {
        return ParameterError{set.scope_[entry.scope_index].name, result.error().display()};
      }
      value = result.value();
    }
    set.values_[entry.scope_index] = value;
  }
  return {};
}

core::Result<Parameters, ParameterError> Parameters::set(std::string_view name,
                                                         double value) const {
  const auto index = scope_.find(name);
  if (!index || *index < Scope::kCoordinates) {
    return ParameterError{std::string(name), "isn't a parameter"};
  }
  if (!std::isfinite(value)) {
    return ParameterError{std::string(name), "can't be set to " + numbers::plain(value)};
  }
  Parameters copy = *this;
  std::erase_if(copy.overrides_, [&](const Override& o) { return o.scope_index == *index; });
  copy.overrides_.push_back({*index, value});
  QL_TRY(evaluate_with_column(copy));
  return copy;
}

std::optional<Kind> Parameters::dimension_of(std::string_view name) const {
  const std::optional<std::size_t> index = scope_.find(name);
  if (!index || *index < Scope::kCoordinates) return std::nullopt;
  return scope_[*index].kind;
}

}  // namespace expr
