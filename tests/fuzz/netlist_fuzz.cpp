// Fuzz target: a netlist text, read, built, compiled and evaluated at two wavelengths. Texts that
// name a Touchstone instance are skipped: such an instance reads a file by the name the text gives,
// and the fuzzer must not read or block on whatever files the machine holds.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "facade/circuit_text/spectrum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("touchstone") != std::string_view::npos) return 0;
  static const std::vector<double> wavelengths = {1.31, 1.55};
  static_cast<void>(circuit::text::spectrum(text, wavelengths));
  return 0;
}
