// The error of the netlist checks. It lives beside the error value, in core, because
// `error::Error` holds one by value (its `Netlist` variant): a complete type is needed here, and
// core may not include the circuit folder above it. The netlist operations that produce it belong
// to the circuit folder.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/closed_union.h"

namespace circuit::netlist {

// One port of one instance, written "instance.port".
struct PortRef {
  std::string instance;
  std::string port;

  friend bool operator==(const PortRef&, const PortRef&) = default;
  std::string display() const;  // "instance.port", each name cut as messages cut names
  std::string debug() const;    // PortRef { instance: "…", port: "…" }
};

namespace errors {
struct InvalidName {
  std::string name;
  std::string reason;
};
struct InvalidComponent {
  std::string instance;
  std::string reason;
};
struct DuplicateInstance {
  std::string name;
};
struct UnknownInstance {
  std::string name;
};
struct UnknownPort {
  PortRef port;
  std::vector<std::string> ports;  // the instance's ports, which the message lists
};
struct UnknownParameter {
  std::string instance;
  std::string parameter;
};
struct ValueOutOfRange {
  std::string instance;
  std::string parameter;
  double value;
  double min;
  double max;
};
struct SelfConnection {
  PortRef port;
};
struct PortUsedTwice {
  PortRef port;
  std::string first;
};
struct DuplicateExternal {
  std::string name;
};
struct Dangling {
  PortRef port;
};
struct ModeMismatch {
  PortRef a;
  PortRef b;
};
struct SizeMismatch {
  std::string instance;
  std::uint64_t ports;
  std::uint64_t size;
};
}  // namespace errors

// A netlist check that failed: thirteen variants in a fixed order (the variant index).
class NetlistError
    : public core::ClosedUnion<
          errors::InvalidName, errors::InvalidComponent, errors::DuplicateInstance,
          errors::UnknownInstance, errors::UnknownPort, errors::UnknownParameter,
          errors::ValueOutOfRange, errors::SelfConnection, errors::PortUsedTwice,
          errors::DuplicateExternal, errors::Dangling, errors::ModeMismatch, errors::SizeMismatch> {
 public:
  using ClosedUnion::ClosedUnion;

  // The one-line message, e.g. "two instances named a".
  std::string display() const;
  // The structural form, e.g. DuplicateInstance("a").
  std::string debug() const;
};

}  // namespace circuit::netlist
