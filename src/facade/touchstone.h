// The façade behind read_touchstone() and write_touchstone(): Touchstone files to and from the
// flat S-parameter record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "facade/s_parameters.h"

namespace facade {

// Reads a Touchstone file of S-parameters into the record (ports "o1" … "on", wavelengths in the
// file's order, so decreasing). The convention word is checked before the file is opened. Errors:
// the convention's, the reader's (Io, Parse) and the conversion's (InvalidValue).
core::Result<SParameters> read_touchstone(const std::filesystem::path& path,
                                          std::string_view convention);

// Writes the record as a Version 2.0 file of S-parameters in RI, Hz and 50 ohm, its points by
// increasing frequency; `significant_digits` (1 to 17) or the shortest round-trip form. Every
// check (convention, wavelengths, matrices, counts, digits) comes before the file is touched, and
// an existing file is replaced whole or not at all (or written in place, as
// compact::touchstone::write_file says).
// The record is taken over: its values become the file's matrices without a copy.
core::Result<void> write_touchstone(const std::filesystem::path& path, SParameters parameters,
                                    std::string_view convention,
                                    std::optional<std::uint64_t> significant_digits);

}  // namespace facade
