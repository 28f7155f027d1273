// Fuzz target: the one-pass compact text of a JSON text against the reader and the writer. The
// same bytes go to both: append_canonical must accept exactly the texts that parse() reads, less
// those with a name twice in one object (which it leaves to the value), and where it accepts, give
// to_text() of the value read, byte for byte; where it refuses, it leaves its output as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/canonical.h"
#include "json/reader.h"
#include "json/value.h"

namespace {

// Whether some object of a text that parse() reads names a member twice, walked token by token.
bool names_a_member_twice(json::Reader& reader) {
  const auto token = reader.peek();
  if (!token.ok()) std::abort();
  if (*token == json::Token::kArray) {
    if (!reader.begin_array().ok()) std::abort();
    bool twice = false;
    for (;;) {
      const auto more = reader.next_element();
      if (!more.ok()) std::abort();
      if (!*more) return twice;
      twice = names_a_member_twice(reader) || twice;
    }
  }
  if (*token == json::Token::kObject) {
    if (!reader.begin_object().ok()) std::abort();
    std::set<std::string> names;
    bool twice = false;
    for (;;) {
      auto key = reader.next_key();
      if (!key.ok()) std::abort();
      if (!*key) return twice;
      twice = !names.insert(**key).second || twice;
      twice = names_a_member_twice(reader) || twice;
    }
  }
  if (!reader.read_value().ok()) std::abort();
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string before = "kept";
  std::string out = before;
  const bool accepted = json::append_canonical(out, text);
  const auto value = json::parse(text);
  if (accepted) {
    // Accepted by the one pass: read by the reader too, and written as the writer writes it.
    if (!value.ok()) std::abort();
    if (out != before + json::to_text(*value)) std::abort();
    return 0;
  }
  if (out != before) std::abort();
  if (!value.ok()) return 0;
  // Refused by the one pass though the reader reads it: only for a name given twice.
  json::Reader reader(text);
  if (!names_a_member_twice(reader)) std::abort();
  return 0;
}
