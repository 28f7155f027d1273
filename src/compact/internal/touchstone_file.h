// The Touchstone file writer with a hook at its last step, for tests that change the destination
// at that very moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "compact/touchstone.h"
#include "core/result.h"

namespace compact::touchstone::internal {

// write_file() that runs `before_placing`, when it is set, after the complete text has been
// written beside an existing destination and just before it takes the destination's place, on
// every try.
core::Result<void> write_file(const TouchstoneData& data, const std::filesystem::path& path,
                              std::optional<std::uint64_t> digits,
                              const std::function<void()>& before_placing);

}  // namespace compact::touchstone::internal
