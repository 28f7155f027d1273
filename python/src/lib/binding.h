// Argument binding: one table-driven mechanism that binds a call's arguments to a function's
// parameters with CPython's own messages, and converts each into a plain value of the system.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/assert.h"
#include "facade/job_source.h"
#include "lib/py.h"
#include "core/run_control.h"

namespace python {

// How a parameter's Python value is converted.
enum class Conversion {
  kNumber,         // float, or what CPython's float conversion accepts -> double
  kCount,          // int or __index__ -> unsigned 64-bit
  kText,           // str -> UTF-8
  kPath,           // os.fspath(...) giving a str without NUL -> file-system path
  kRealArray1,     // 1-D float64 ndarray, any strides -> vector of doubles
  kComplexArray2,  // 2-D complex128 ndarray -> row-major vector and shape
  kComplexArray3,  // 3-D complex128 ndarray -> row-major vector and shape
  kFourTexts,      // sequence of exactly four str
  kFourNumbers,    // sequence of exactly four numbers
  kTextList,       // sequence (not a str) of str, any length
};

struct Param {
  const char* name;
  Conversion conversion;
  bool accepts_none = false;  // None (or a missing argument with a default) is handed on as absent
  bool has_default = false;   // the default is None
};

// A function's name and parameters, in declaration order.
struct Signature {
  const char* name;
  std::span<const Param> params;
};

// A complex array copied out of NumPy in row-major order, with its shape.
struct ComplexArray {
  std::vector<std::complex<double>> values;
  std::vector<std::size_t> shape;
};

// One converted argument; monostate means absent (None, or a defaulted parameter not passed).
using Value = std::variant<std::monostate, double, std::uint64_t, std::string, std::filesystem::path,
                           std::vector<double>, ComplexArray, std::array<std::string, 4>,
                           std::array<double, 4>, std::vector<std::string>>;

// The converted arguments of one call, by parameter position.
class Arguments {
 public:
  explicit Arguments(std::vector<Value> values) : values_(std::move(values)) {}

  bool absent(std::size_t i) const { return std::holds_alternative<std::monostate>(values_[i]); }
  double number(std::size_t i) const { return get<double>(i); }
  std::optional<double> optional_number(std::size_t i) const { return optional<double>(i); }
  std::uint64_t count(std::size_t i) const { return get<std::uint64_t>(i); }
  std::optional<std::uint64_t> optional_count(std::size_t i) const {
    return optional<std::uint64_t>(i);
  }
  std::string& text(std::size_t i) { return get<std::string>(i); }
  std::optional<std::string> optional_text(std::size_t i) { return optional_moved<std::string>(i); }
  std::filesystem::path& path(std::size_t i) { return get<std::filesystem::path>(i); }
  std::optional<std::filesystem::path> optional_path(std::size_t i) {
    return optional_moved<std::filesystem::path>(i);
  }
  std::vector<double>& real_array(std::size_t i) { return get<std::vector<double>>(i); }
  std::optional<std::vector<double>> optional_real_array(std::size_t i) {
    return optional_moved<std::vector<double>>(i);
  }
  ComplexArray& complex_array(std::size_t i) { return get<ComplexArray>(i); }
  std::array<std::string, 4>& four_texts(std::size_t i) { return get<std::array<std::string, 4>>(i); }
  std::array<double, 4>& four_numbers(std::size_t i) { return get<std::array<double, 4>>(i); }
  std::vector<std::string>& text_list(std::size_t i) { return get<std::vector<std::string>>(i); }

 private:
  template <class T>
  T& get(std::size_t i);
  template <class T>
  const T& get(std::size_t i) const;
  template <class T>
  std::optional<T> optional(std::size_t i) const {
    if (absent(i)) return std::nullopt;
    return get<T>(i);
  }
  template <class T>
  std::optional<T> optional_moved(std::size_t i) {
    if (absent(i)) return std::nullopt;
    return std::move(get<T>(i));
  }
  std::vector<Value> values_;
};

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call to `signature` and converts them in
// declaration order. On failure: nothing, with the Python exception set (TypeError for binding;
// the conversion's own exception with the note "while processing '{name}'").
std::optional<Arguments> bind_arguments(const Signature& signature, PyObject* const* args,
                                        Py_ssize_t nargs, PyObject* kwnames);

// The job source rule: exactly one of path and text. ValueError "a job is a path or a text, not
// both" otherwise (nothing, with the exception set).
std::optional<facade::JobSource> job_source(std::optional<std::filesystem::path> path,
                                            std::optional<std::string> text,
                                            const std::string& format);

// The run control of a call: no deadline for None, else timeout_s must be positive and finite
// (ValueError "timeout_s must be positive and finite, or None, not {}"); the deadline is timeout_s
// rounded to the nearest nanosecond (ties to even) after now. A deadline beyond the monotonic
// clock's range is no deadline.
std::optional<run::RunControl> run_control(std::optional<double> timeout_s);

// timeout_s as whole seconds and nanoseconds, rounded to the nearest nanosecond with ties to even;
// seconds saturate at the largest 64-bit count. `seconds` must be positive and finite.
run::Timeout timeout_from_seconds(double seconds);

// A shape as a bracketed list of its dimensions: [3, 4].
std::string shape_text(std::span<const std::size_t> shape);

template <class T>
inline T& Arguments::get(std::size_t i) {
  QL_ASSERT(i < values_.size() && std::holds_alternative<T>(values_[i]),
            "an argument is read with the kind its parameter was converted to");
  return std::get<T>(values_[i]);
}

template <class T>
inline const T& Arguments::get(std::size_t i) const {
  QL_ASSERT(i < values_.size() && std::holds_alternative<T>(values_[i]),
            "an argument is read with the kind its parameter was converted to");
  return std::get<T>(values_[i]);
}

}  // namespace python
