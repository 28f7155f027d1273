// Small text helpers shared by messages and debug forms.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `value` in double quotes with quotes, backslashes and control characters escaped (\", \\, \n,
// \r, \t, \0 and \u{…} for the other control characters); other characters are kept as they are.
std::string quoted(std::string_view value);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view value);

}  // namespace text
