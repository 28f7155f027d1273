// The sparse layer's own description inside its failures, as the eigensolvers quote it.
#pragma once

#include <string>

#include "core/error.h"

namespace eigen::detail {

// An InvalidValue's reason alone; any other error as it displays.
inline std::string library_reason(const error::Error& error) {
  if (const auto* invalid = error.get_if<error::InvalidValue>()) return invalid->reason;
  return error.display();
}

}  // namespace eigen::detail
