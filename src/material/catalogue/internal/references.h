// The catalogue's fixed table of literature references.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "material/catalogue/catalogue.h"

namespace material::catalogue::references {

// Copies of the references named by `keys`, in the order of the keys. A key that names no row is
// a defect of the catalogue's code and fails an invariant ("no reference {key}").
std::vector<Reference> lookup(std::span<const std::string_view> keys);

// The citation text of the row `key`; a key that names no row fails the same invariant.
std::string_view citation(std::string_view key);

}  // namespace material::catalogue::references
