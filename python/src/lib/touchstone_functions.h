// The Touchstone functions of the module as descriptors: read_touchstone() and write_touchstone().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "facade/touchstone.h"
#include "lib/binding.h"
#include "lib/function.h"

namespace python {

// The S-parameter dict: ports (list of str), wavelength_um (float64 array), s (complex128 array of
// shape (nλ, n, n)), each array over the record's own buffer.
Ref spectrum_to_dict(facade::SParameters&& parameters);

struct ReadTouchstone {
  static constexpr const char* kName = "read_touchstone";
  static constexpr const char* kSummary = "A Touchstone file's S-parameters.";
  static constexpr Execution kExecution = Execution::kDetached;

  struct Request {
    std::filesystem::path path;
    std::string convention;
  };
  static constexpr std::tuple kFields{
      field("path", &Request::path),
      field("convention", &Request::convention),
  };
  using Response = facade::SParameters;
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& parameters) { return spectrum_to_dict(std::move(parameters)); }
};

struct WriteTouchstone {
  static constexpr const char* kName = "write_touchstone";
  static constexpr const char* kSummary = "Writes S-matrices `(nλ, n, n)` to a Touchstone file.";
  static constexpr Execution kExecution = Execution::kDetached;

  struct Arguments {
    std::filesystem::path path;
    std::vector<std::string> ports;
    std::vector<double> wavelength_um;
    ComplexArray<3> s;
    std::string convention;
    std::optional<std::uint64_t> significant_digits;
  };
  static constexpr std::tuple kFields{
      field("path", &Arguments::path),
      field("ports", &Arguments::ports),
      field("wavelength_um", &Arguments::wavelength_um),
      field("s", &Arguments::s),
      field("convention", &Arguments::convention),
      field("significant_digits", &Arguments::significant_digits, Presence::kRequiredOrNone),
  };
  struct Request {
    std::filesystem::path path;
    facade::SParameters parameters;
    std::string convention;
    std::optional<std::uint64_t> significant_digits;
  };
  struct Response {};
  // Checks the shape of `s` (ValueError) and builds the S-parameter record (its error raised as
  // the module raises the system's errors) before anything is written.
  static std::optional<Request> request(Arguments&& arguments);
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&&) { return Ref::borrow(Py_None); }
};

}  // namespace python
