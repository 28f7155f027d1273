// Small text helpers shared by messages and debug forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// `value` in double quotes with quotes, backslashes and control characters escaped (\", \\, \n,
// \r, \t, \0 and \u{…} for the other control characters); other characters are kept as they are.
std::string quoted(std::string_view value);

// The first `max_characters` characters (UTF-8 sequences; any other byte counts as one) of
// `value`, followed by "…" when `value` is longer: what a message quotes of outside text, so that
// a token of megabytes makes no message of megabytes.
std::string excerpt(std::string_view value, std::size_t max_characters = 100);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view value);

}  // namespace text
