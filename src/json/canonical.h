// The compact text in name order of a JSON text, written straight from the text in one pass.
#pragma once

#include <string>
#include <string_view>

namespace json {

// Appends to `out` the text that to_text(parse(text).value()) gives, without building the value,
// and says true; or says false and leaves `out` as it was. It says false for every text that
// parse() refuses and for the one kind of valid text it leaves to the value: an object that names
// a member twice. Members are reordered only where they are out of order. A number's text is
// copied where it already is the writer's text, laid out from its own digits where those are the
// shortest digits of its double (at most 15 significant digits in the range of normal doubles),
// and otherwise read and written by the same conversions as the value's.
bool append_canonical(std::string& out, std::string_view text);

}  // namespace json
