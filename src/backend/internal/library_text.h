// How the backend quotes an error of the sparse library inside its own messages.
#pragma once

#include <string>

#include "core/error.h"

namespace backend::detail {

// The library's own description of a failure (the reason of its InvalidValue), or the error's
// debug form for any other variant.
inline std::string library_text(const error::Error& e) {
  if (const auto* invalid = e.get_if<error::InvalidValue>()) return invalid->reason;
  return e.debug();
}

}  // namespace backend::detail
