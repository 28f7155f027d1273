// The forms if and piecewise, unit literals and function calls: argument checks, kinds, nodes.
#include "expr/parse/internal/builtins.h"

#include <cmath>
#include <string>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"
#include "expr/internal/vocabulary.h"
#include "expr/parse/internal/fold.h"
#include "expr/parse/parser.h"

namespace expr::parse {
namespace {

using Conversion = Unit::Conversion;

ExpressionError count_error(std::string_view name, int expected, std::size_t given,
                            std::uint32_t column) {
  return ExpressionError{std::string(name) + " takes " + numbers::integer(expected) + " argument" +
                             (expected == 1 ? "" : "s") + ", got " +
                             numbers::integer(static_cast<std::uint64_t>(given)),
                         column};
}

// "{} takes {}, not {}" when the argument is neither Zero nor a number (nor an angle, if allowed).
core::Result<void, ExpressionError> require(const Function& f, const Node& argument,
                                            bool angle_allowed) {
  const Kind kind = argument.kind;
  if (kind.is_zero() || kind.is(kNumber) || (angle_allowed && kind.is(kAngle))) return {};
  return ExpressionError{std::string(f.name) + " takes " +
                             (angle_allowed ? "an angle or a number" : "a number") + ", not " +
                             kind_text(kind),
                         argument.column};
}

bool both_dimensions_incompatible(Kind a, Kind b) {
  return !a.is_zero() && !b.is_zero() && !compatible(a, b);
}

ExpressionError mixed_kinds(const Function& f, std::string_view how, Kind a, const Node& failing) {
  return ExpressionError{std::string(f.name) + " takes " + std::string(how) + ", not " +
                             kind_text(a) + " and " + kind_text(failing.kind),
                         failing.column};
}

core::Result<Kind, ExpressionError> sqrt_kind(const Node& argument) {
  if (argument.kind.is_zero()) return Kind::zero();
  const Dimension d = argument.kind.dimension();
  if (d.length % 2 != 0 || d.angle % 2 != 0) {
    return ExpressionError{"sqrt of " + dimension_name(d) + " has no unit", argument.column};
  }
  return Dimension{static_cast<std::int8_t>(d.length / 2), static_cast<std::int8_t>(d.angle / 2)};
}

core::Result<Node, ExpressionError> one_argument(const Function& f, Node argument,
                                                 std::uint32_t column) {
  Kind kind = kNumber;
  switch (f.rule) {
    case Rule::kTrig:
      QL_TRY(require(f, argument, true));
      break;
    case Rule::kInverseTrig:
      QL_TRY(require(f, argument, false));
      kind = kAngle;
      break;
    case Rule::kNumeric:
      QL_TRY(require(f, argument, false));
      break;
    case Rule::kSqrt: {
      QL_ASSIGN_OR_RETURN(kind, sqrt_kind(argument));
      break;
    }
    case Rule::kKeepKind:
      kind = argument.kind;
      break;
    default:
      QL_ASSERT(false, "a one-argument function has a one-argument rule");
  }
  return unary_node(static_cast<UnaryOp>(f.op), std::move(argument), column, kind);
}

core::Result<Node, ExpressionError> two_arguments(const Function& f, Node first, Node second,
                                                  std::uint32_t column) {
  if (both_dimensions_incompatible(first.kind, second.kind)) {
    return mixed_kinds(f, "two of a kind", first.kind, second);
  }
  const Kind kind = f.rule == Rule::kAtan2 ? Kind(kAngle) : merge(first.kind, second.kind);
  return call2_node(static_cast<Call2Op>(f.op), std::move(first), std::move(second), column, kind);
}

core::Result<Node, ExpressionError> three_arguments(const Function& f, Node first, Node second,
                                                    Node third, std::uint32_t column) {
  if (!first.kind.is_zero()) {
    if (both_dimensions_incompatible(first.kind, second.kind)) {
      return mixed_kinds(f, "three of a kind", first.kind, second);
    }
    if (both_dimensions_incompatible(first.kind, third.kind)) {
      return mixed_kinds(f, "three of a kind", first.kind, third);
    }
  } else if (both_dimensions_incompatible(second.kind, third.kind)) {
    // A zero first argument fits anything, but the other two must still agree with each other.
    return mixed_kinds(f, "three of a kind", second.kind, third);
  }
  const Kind kind = f.rule == Rule::kSmoothstep ? Kind(kNumber)
                                                : merge(merge(first.kind, second.kind), third.kind);
  return call3_node(static_cast<Call3Op>(f.op), std::move(first), std::move(second),
                    std::move(third), column, kind);
}

core::Result<Node, ExpressionError> piecewise(std::vector<Node> arguments, std::uint32_t column) {
  const std::size_t count = arguments.size();
  if (count < 3 || count % 2 == 0) {
    return ExpressionError{
        "piecewise takes conditions and values in pairs and a last value, an odd number of at "
        "least 3 arguments, got " +
            numbers::integer(static_cast<std::uint64_t>(count)),
        column};
  }
  // The first condition that holds chooses its value: nest from the last pair outwards.
  Node result = std::move(arguments.back());
  for (std::size_t pair = (count - 1) / 2; pair-- > 0;) {
    QL_ASSIGN_OR_RETURN(result,
                        if_kind(std::move(arguments[2 * pair]), std::move(arguments[2 * pair + 1]),
                                std::move(result), column));
  }
  return result;
}

}  // namespace

core::Result<Node, ExpressionError> number_with_unit(Parser& parser, const Token& number,
                                                     const Unit& unit) {
  parser.advance();  // the unit's name
  if (!parser.current().is_operator('^')) {
    double value = number.value;
    switch (unit.conversion) {
      case Conversion::kMultiply:
        value = value * unit.factor;
        break;
      case Conversion::kDivide:
        value = value / unit.factor;
        break;
      case Conversion::kDegrees:
        value = value * kRadiansPerDegree;
        break;
    }
    return Node(Node::Constant{value}, number.column, unit.dimension);
  }
  const std::uint32_t caret = parser.current().column;
  parser.advance();
  QL_ASSIGN_OR_RETURN(const Node exponent, unary(parser));
  const auto p = exponent.constant();
  if (!p) return ExpressionError{"a unit's power must be a constant", caret};
  if (std::trunc(*p) != *p || std::fabs(*p) > 100) {
    return ExpressionError{"a unit's power must be a whole number, not " + numbers::plain(*p),
                           caret};
  }
  const int power = static_cast<int>(*p);
  const Dimension dimension{static_cast<std::int8_t>(power * unit.dimension.length),
                            static_cast<std::int8_t>(power * unit.dimension.angle)};
  return Node(Node::Constant{number.value * std::pow(unit.power_base, static_cast<double>(power))},
              number.column, dimension);
}

Node named_constant(std::string_view name, std::uint32_t column) {
  if (const Unit* unit = find_unit(name)) {
    return Node(Node::Constant{unit->one}, column, unit->dimension);
  }
  QL_ASSERT(name == "pi", "a named constant is a unit or pi");
  return Node(Node::Constant{kPi}, column, kNumber);
}

core::Result<Node, ExpressionError> if_kind(Node condition, Node a, Node b, std::uint32_t column) {
  if (both_dimensions_incompatible(a.kind, b.kind)) {
    return ExpressionError{"the two values of an if must be of a kind, not " + kind_text(a.kind) +
                               " and " + kind_text(b.kind),
                           b.column};
  }
  if (const auto c = condition.constant()) return *c != 0 ? std::move(a) : std::move(b);
  const Kind kind = merge(a.kind, b.kind);
  return Node(Node::If{std::make_unique<Node>(std::move(condition)),
                       std::make_unique<Node>(std::move(a)), std::make_unique<Node>(std::move(b))},
              column, kind);
}

core::Result<Node, ExpressionError> call(std::string_view name, std::uint32_t column,
                                         std::vector<Node> arguments) {
  if (name == "if") {
    if (arguments.size() != 3) return count_error(name, 3, arguments.size(), column);
    return if_kind(std::move(arguments[0]), std::move(arguments[1]), std::move(arguments[2]),
                   column);
  }
  if (name == "piecewise") return piecewise(std::move(arguments), column);
  const Function* f = find_function(name);
  if (f == nullptr) {
    return ExpressionError{"unknown function " + text::quoted(text::excerpt(name)), column};
  }
  if (arguments.size() != static_cast<std::size_t>(f->arguments)) {
    return count_error(name, f->arguments, arguments.size(), column);
  }
  switch (f->arguments) {
    case 1:
      return one_argument(*f, std::move(arguments[0]), column);
    case 2:
      return two_arguments(*f, std::move(arguments[0]), std::move(arguments[1]), column);
    default:
      return three_arguments(*f, std::move(arguments[0]), std::move(arguments[1]),
                             std::move(arguments[2]), column);
  }
}

}  // namespace expr::parse
