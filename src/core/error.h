// error::Error: the one error value of every subsystem, with its display and debug texts.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/closed_union.h"
#include "core/netlist_error.h"

namespace error {

// `what` is a literal of the program naming the thing that was wrong; `reason` says what was
// required, with the offending value.
struct InvalidValue {
  std::string_view what;
  std::string reason;
};
// A wavelength outside a material dataset's validity range (all in µm).
struct OutsideValidity {
  std::string material;
  double wavelength_um;
  double shortest_um;
  double longest_um;
};
// A file or folder that could not be read or written.
struct Io {
  std::string path;
  std::string reason;
};
// A text that could not be read; `what` may be built at run time ("job.toml, line 3").
struct Parse {
  std::string what;
  std::string reason;
};
struct Netlist {
  circuit::netlist::NetlistError error;
};
struct Gpu {
  std::string reason;
};
struct Farm {
  std::string reason;
};
// Memory that a computation needed and couldn't get once it had begun; `what` names the
// computation, `reason` says what it couldn't get (and what it held), in bytes as GB.
struct OutOfMemory {
  std::string_view what;
  std::string reason;
};

// A closed union of eight variants; the order is the variant index. Built directly from a variant:
// `error::Error{error::InvalidValue{"wavelength", "must be positive and finite, got -1 um"}}`.
class Error : public core::ClosedUnion<InvalidValue, OutsideValidity, Io, Parse, Netlist, Gpu, Farm,
                                       OutOfMemory> {
 public:
  using ClosedUnion::ClosedUnion;

  // The message that reaches the user, e.g. "invalid wavelength: must be positive and finite, got
  // -1 um". Never fails.
  std::string display() const;
  // The structural form used only in internal-failure texts, e.g. InvalidValue { what: "x", … }.
  std::string debug() const;
};

}  // namespace error
