// How deep a TOML text nests its tables and arrays, measured before the TOML library reads it:
// the library walks its document recursively, once per level, so a dotted key or a table header
// of many thousand parts would exhaust the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace job::detail {

// The most levels a TOML job may nest: a top-level key's value is level 1, and each part of a
// dotted key or a table header, each array element and each value of an inline table is one
// level below its parent (an array of tables counts one level for the array).
inline constexpr std::size_t kMaxTomlDepth = 128;

// A place in the text (1-based line and column, counted in characters) and what is wrong there.
struct TomlDepthFault {
  enum class Kind {
    kTooDeep,     // a key part or value lies deeper than the limit
    kUnreadable,  // the scan lost TOML's grammar here, and what follows could nest too deep
  };
  Kind kind = Kind::kTooDeep;
  std::size_t line = 1;
  std::size_t column = 1;
};

// The first key part or value that lies deeper than `limit`, or none. The scan follows TOML's
// grammar far enough to tell keys from values and strings from the rest, and for valid texts it
// measures the depth the TOML library builds, except that a header part which names an array of
// tables hides the level of that array's last table (so a document nests at most about twice the
// limit). Where a text leaves the grammar the library refuses it there, before building anything
// deeper; should the scan and the library ever disagree on what TOML is, the rest of the text is
// refused unless it holds too few dots and opening brackets and braces to nest too deep.
std::optional<TomlDepthFault> toml_too_deep(std::string_view text,
                                            std::size_t limit = kMaxTomlDepth);

}  // namespace job::detail
