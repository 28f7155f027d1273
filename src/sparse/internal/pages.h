// Mapping the pages of fresh memory in one call before it is written (see core/pages.h).
#pragma once

#include "core/pages.h"

namespace sparse::detail {

using pages::kMappedBytes;
using pages::map_for_writing;
using pages::mapped_vector;

}  // namespace sparse::detail
