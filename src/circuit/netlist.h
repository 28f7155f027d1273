// The checked description of a circuit before compilation: named instances of components with
// their parameter values, connections between instance ports and the exposed external ports.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/component.h"
#include "core/netlist_error.h"
#include "core/result.h"

namespace circuit::netlist {

template <class T>
using NetlistResult = core::Result<T, NetlistError>;
using NetlistStatus = core::Result<void, NetlistError>;

struct Instance {
  std::string name;
  ComponentHandle component;
  std::vector<double> values;  // one per parameter of the component
};

// Filled one operation at a time; every operation checks everything before its first change, so a
// failed operation leaves the netlist as it was. Instances, connections and external ports are
// only ever added.
class Netlist {
 public:
  Netlist() = default;

  NetlistStatus add_instance(std::string_view name, ComponentHandle component);
  NetlistStatus set_value(std::string_view instance, std::string_view parameter, double value);
  NetlistStatus connect(std::string_view a, std::string_view b);
  NetlistStatus expose(std::string_view external, std::string_view port);
  // Every port neither connected nor exposed, in instance order, then port order.
  std::vector<NetlistError> dangling() const;

  NetlistResult<std::size_t> find_instance(std::string_view name) const;
  // (instance index, local port index).
  NetlistResult<std::pair<std::size_t, std::size_t>> find_port(const PortRef& ref) const;
  NetlistStatus check_unused(const PortRef& ref) const;
  const Port& port(std::size_t instance, std::size_t port) const;

  const std::vector<Instance>& instances() const { return instances_; }
  const std::vector<std::pair<PortRef, PortRef>>& connections() const { return connections_; }
  const std::vector<std::pair<std::string, PortRef>>& external() const { return external_; }

 private:
  std::vector<Instance> instances_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::vector<std::pair<PortRef, PortRef>> connections_;
  std::vector<std::pair<std::string, PortRef>> external_;
  // What each port is taken by, one entry per port of every instance (those of instance i start
  // at first_port_[i]), and the external names given: every check of a new connection or
  // external port is a look-up rather than a scan of those made before.
  struct PortUse {
    enum class By { kNothing, kFirstEnd, kSecondEnd, kExternal };
    By by = By::kNothing;
    std::size_t index = 0;  // into connections_ or external_
  };
  std::vector<std::size_t> first_port_;
  std::vector<PortUse> uses_;
  std::unordered_set<std::string> external_names_;
  const PortUse& use(std::pair<std::size_t, std::size_t> port) const {
    return uses_[first_port_[port.first] + port.second];
  }
  void take(std::pair<std::size_t, std::size_t> port, PortUse use) {
    uses_[first_port_[port.first] + port.second] = use;
  }
  // check_unused for a port already found at (instance index, local port index).
  NetlistStatus check_free(const PortRef& ref, std::pair<std::size_t, std::size_t> port) const;
};

// A name is non-empty and holds neither "." nor a Unicode White_Space character.
NetlistStatus check_name(std::string_view name);
// "instance.port", split at the first dot.
NetlistResult<PortRef> parse_port_ref(std::string_view text);

}  // namespace circuit::netlist
