// Small text helpers shared by messages and debug forms.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace text {

// `value` in double quotes with quotes, backslashes and control characters escaped (\", \\, \n,
// \r, \t, \0 and \u{…} for the other control characters); other characters are kept as they are.
std::string quoted(std::string_view value);

// How many characters of a name or value a message echoes at most.
inline constexpr std::size_t kExcerptCharacters = 100;

// The first `max_characters` characters (UTF-8 sequences; any other byte counts as one) of
// `value`, followed by "…" when `value` is longer: what a message quotes of outside text, so that
// a token of megabytes makes no message of megabytes.
std::string excerpt(std::string_view value, std::size_t max_characters = kExcerptCharacters);

// excerpt() of `value` in quoted() form: how a message shows a name or word that came from
// outside.
std::string quoted_excerpt(std::string_view value);

// `names` joined by ", ", the whole list cut as excerpt() cuts a value: the valid names that a
// refusal lists, however many the user's own data made.
std::string joined_excerpt(std::span<const std::string> names);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view value);

}  // namespace text
