// Netlist operations and their checks.
#include "circuit/netlist.h"

#include <cmath>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"

namespace circuit::netlist {
namespace {

// Builds a netlist one checked operation at a time and answers look-ups on it. Instances come
// first, since connecting and exposing resolve "instance.port" text through the name map to a pair
// of indices. That pair selects a slot in a flat table of port uses, which is either free or
// points back at the connection or external name that holds the port, so a second use is refused
// by reading one slot. Operations that add something update the related tables together after
// their last check, which keeps the stored indices in step.
constexpr char kNameRule[] = "a name must be non-empty, without dots or whitespace";

// The set is fixed, so the answer does not depend on the locale as std::iswspace does. U+200B, the
// zero width space, lies just past the 0x2000 to 0x200A range and counts as an ordinary character.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether the text holds a White_Space character; bytes that are not UTF-8 are not whitespace.
bool has_white_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    const std::size_t length = utf8::decode(p + i, text.size() - i, code);
    // Nothing could be decoded here; stepping over a single byte keeps the loop moving and tries
    // again at the next one. A stray byte 0xA0 therefore passes, while the pair C2 A0 decodes to
    // U+00A0 and is found.
    if (length == 0) {
      ++i;
      continue;
    }
    if (is_white_space(code)) return true;
    i += length;
  }
  return false;
}

NetlistError invalid_component(std::string_view instance, std::string reason) {
  return errors::InvalidComponent{std::string(instance), std::move(reason)};
}

// The checks of a component's ports and parameters, as `add_instance` makes them.
NetlistStatus check_component(std::string_view instance, const Component& component) {
  const std::vector<Port>& ports = component.ports();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (auto status = check_name(ports[i].name); !status.ok()) {
      return invalid_component(instance, "port " + status.error().display());
    }
    // find_port returns the first port with a matching name, so a second port of the same name
    // could never be connected or exposed.
    for (std::size_t j = 0; j < i; ++j) {
      if (ports[j].name == ports[i].name) {
        return invalid_component(instance, "two ports named " + text::excerpt(ports[i].name));
      }
    }
  }
  const std::vector<Parameter>& parameters = component.parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Parameter& p = parameters[i];
    // Unlike a port's name, a parameter's name may contain dots. Circuit::compile puts "instance."
    // in front of it, and since an instance name has no dot, the first dot still ends the instance
    // part.
    if (p.name.empty() || has_white_space(p.name)) {
      return invalid_component(instance,
                               "a parameter's name must be non-empty, without whitespace: " +
                                   text::quoted_excerpt(p.name));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (parameters[j].name == p.name) {
        return invalid_component(instance, "two parameters named " + text::excerpt(p.name));
      }
    }
    // Written as a negation so that NaN fails, in the default or in either bound, because
    // comparisons with it are false. The finiteness test matters where a bound is infinite: a
    // default of infinity would otherwise satisfy p.default_value <= p.max.
    if (!(std::isfinite(p.default_value) && p.min <= p.default_value && p.default_value <= p.max)) {
      return invalid_component(instance, text::excerpt(p.name) + "'s default " +
                                             numbers::plain(p.default_value) +
                                             " isn't within its range, " + numbers::plain(p.min) +
                                             " to " + numbers::plain(p.max));
    }
  }
  return {};
}

}  // namespace

NetlistStatus check_name(std::string_view name) {
  if (name.empty() || name.find('.') != std::string_view::npos || has_white_space(name)) {
    return NetlistError{errors::InvalidName{std::string(name), kNameRule}};
  }
  return {};
}

NetlistResult<PortRef> parse_port_ref(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Both halves must be non-empty, so ".o1" and "wg." are refused. "a.b.c" passes as instance "a"
  // and port "b.c"; it fails later in find_port, because add_instance admits no port name with a
  // dot.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) {
    return NetlistError{errors::InvalidName{std::string(text), "a port is written instance.port"}};
  }
  return PortRef{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

NetlistResult<std::size_t> Netlist::find_instance(std::string_view name) const {
  // The map has no transparent hash, so the look-up needs a std::string key.
  const auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return NetlistError{errors::UnknownInstance{std::string(name)}};
  return it->second;
}

NetlistResult<std::pair<std::size_t, std::size_t>> Netlist::find_port(const PortRef& ref) const {
  QL_ASSIGN_OR_RETURN(const std::size_t index, find_instance(ref.instance));
  const std::vector<Port>& ports = instances_[index].component->ports();
  for (std::size_t k = 0; k < ports.size(); ++k) {
    if (ports[k].name == ref.port) return std::pair{index, k};
  }
  // The error carries the names that do exist, so that a message can offer them.
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const Port& p : ports) names.push_back(p.name);
  return NetlistError{errors::UnknownPort{ref, std::move(names)}};
}

NetlistStatus Netlist::check_unused(const PortRef& ref) const {
  // A port that does not exist is taken by nothing.
  const auto found = find_port(ref);
  return found.ok() ? check_free(ref, *found) : NetlistStatus{};
}

NetlistStatus Netlist::check_free(const PortRef& ref,
                                  std::pair<std::size_t, std::size_t> port) const {
  // A port is taken at most once (this check sees to it), so its one use is the first.
  const PortUse& taken = use(port);
  switch (taken.by) {
    case PortUse::By::kNothing:
      return {};
    case PortUse::By::kFirstEnd:
      // The port is the first end of that connection, so the message names the other one. After
      // connecting a.o1 to b.o2, a second use of a.o1 reports "connected to b.o2".
      return NetlistError{
          errors::PortUsedTwice{ref, "connected to " + connections_[taken.index].second.display()}};
    case PortUse::By::kSecondEnd:
      return NetlistError{
          errors::PortUsedTwice{ref, "connected to " + connections_[taken.index].first.display()}};
    case PortUse::By::kExternal:
      break;
  }
  return NetlistError{
      errors::PortUsedTwice{ref, "exposed as " + text::excerpt(external_[taken.index].first)}};
}

const Port& Netlist::port(std::size_t instance, std::size_t port) const {
  // Indices come from earlier look-ups or from loops over the instances, so one out of range is a
  // programming error and is asserted rather than returned.
  QL_ASSERT(instance < instances_.size(), "instance out of range");
  const std::vector<Port>& ports = instances_[instance].component->ports();
  QL_ASSERT(port < ports.size(), "port out of range");
  return ports[port];
}

NetlistStatus Netlist::add_instance(std::string_view name, ComponentHandle component) {
  QL_ASSERT(component != nullptr, "an instance is added with a component");
  QL_TRY(check_name(name));
  if (by_name_.contains(std::string(name))) {
    return NetlistError{errors::DuplicateInstance{std::string(name)}};
  }
  QL_TRY(check_component(name, *component));
  // Read before the handle is moved into the instance below.
  std::vector<double> values = component->defaults();
  by_name_.emplace(std::string(name), instances_.size());
  // The new instance's slots start where the table ends, and resizing fills them with kNothing.
  // After instances with 2 and 3 ports first_port_ is 0, 2 and uses_ has 5 slots; local port 2 of
  // the second instance is slot 4. This must happen once per instance, in the order of instances_.
  first_port_.push_back(uses_.size());
  uses_.resize(uses_.size() + component->ports().size());
  instances_.push_back(Instance{std::string(name), std::move(component), std::move(values)});
  return {};
}

NetlistStatus Netlist::set_value(std::string_view instance, std::string_view parameter,
                                 double value) {
  QL_ASSIGN_OR_RETURN(const std::size_t index, find_instance(instance));
  Instance& target = instances_[index];
  const std::vector<Parameter>& parameters = target.component->parameters();
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const Parameter& p = parameters[k];
    if (p.name != parameter) continue;
    // The same test that check_component makes of a default, so NaN and infinities are refused
    // here too.
    if (!(std::isfinite(value) && p.min <= value && value <= p.max)) {
      return NetlistError{errors::ValueOutOfRange{std::string(instance), std::string(parameter),
                                                  value, p.min, p.max}};
    }
    target.values[k] = value;
    return {};
  }
  return NetlistError{errors::UnknownParameter{std::string(instance), std::string(parameter)}};
}

NetlistStatus Netlist::connect(std::string_view a_text, std::string_view b_text) {
  QL_ASSIGN_OR_RETURN(PortRef a, parse_port_ref(a_text));
  QL_ASSIGN_OR_RETURN(PortRef b, parse_port_ref(b_text));
  QL_ASSIGN_OR_RETURN(const auto pa, find_port(a));
  QL_ASSIGN_OR_RETURN(const auto pb, find_port(b));
  // Needed before the two checks below: nothing is taken yet, so a free port named twice would
  // pass both and be joined to itself. Two different ports of one instance may be connected.
  if (a == b) return NetlistError{errors::SelfConnection{a}};
  QL_TRY(check_free(a, pa));
  QL_TRY(check_free(b, pb));
  const Port& port_a = port(pa.first, pa.second);
  const Port& port_b = port(pb.first, pb.second);
  // A port without a mode connects to anything. When both have one, only polarization and order
  // are compared.
  if (port_a.mode && port_b.mode &&
      (port_a.mode->polarization != port_b.mode->polarization ||
       port_a.mode->order != port_b.mode->order)) {
    return NetlistError{errors::ModeMismatch{a, b}};
  }
  // The size before the append is the index the new connection will get, and check_free uses it to
  // find the other end.
  take(pa, PortUse{PortUse::By::kFirstEnd, connections_.size()});
  take(pb, PortUse{PortUse::By::kSecondEnd, connections_.size()});
  connections_.emplace_back(std::move(a), std::move(b));
  return {};
}

NetlistStatus Netlist::expose(std::string_view external, std::string_view port_text) {
  // The name becomes a port name of the compiled circuit, so it obeys the rule check_component
  // applies to ports, and the circuit can itself be added as an instance.
  QL_TRY(check_name(external));
  QL_ASSIGN_OR_RETURN(PortRef ref, parse_port_ref(port_text));
  if (external_names_.contains(std::string(external))) {
    return NetlistError{errors::DuplicateExternal{std::string(external)}};
  }
  QL_ASSIGN_OR_RETURN(const auto found, find_port(ref));
  QL_TRY(check_free(ref, found));
  // Recorded only after the last check, so that a failed call does not leave the name reserved.
  external_names_.emplace(external);
  take(found, PortUse{PortUse::By::kExternal, external_.size()});
  external_.emplace_back(std::string(external), std::move(ref));
  return {};
}

std::vector<NetlistError> Netlist::dangling() const {
  std::vector<NetlistError> result;
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    const std::vector<Port>& ports = instances_[i].component->ports();
    for (std::size_t k = 0; k < ports.size(); ++k) {
      // Reads the use table rather than searching the connections, so the work grows with the
      // number of ports alone. Circuit::compile refuses a netlist for which this list is not
      // empty.
      if (use({i, k}).by == PortUse::By::kNothing) {
        result.emplace_back(errors::Dangling{PortRef{instances_[i].name, ports[k].name}});
      }
    }
  }
  return result;
}

}  // namespace circuit::netlist
