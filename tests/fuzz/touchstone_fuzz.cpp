// Fuzz target: a Touchstone text. The first byte chooses the port count a file name would announce
// (none, or 1 to 4); the rest is the text, read and, when it reads, converted to a spectrum in
// both time conventions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "compact/touchstone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0] % 5;
  const std::optional<std::uint64_t> ports =
      choice == 0 ? std::nullopt : std::optional<std::uint64_t>(choice);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto read = compact::touchstone::parse(text, ports, "fuzz.snp");
  if (!read.ok()) return 0;
  using compact::touchstone::TimeConvention;
  static_cast<void>(read->to_spectrum(TimeConvention::kPhysics));
  static_cast<void>(read->to_spectrum(TimeConvention::kEngineering));
  return 0;
}
