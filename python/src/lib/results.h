// Results as Python objects: arrays that take over C++ buffers, paths, and small value helpers.
#pragma once

#include <complex>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/py.h"

namespace python {

// A writable 1-D float64 array whose memory is the vector's own buffer (no copy); the vector is
// moved into a holder that becomes the array's base. Null with an exception set on failure.
Ref real_array(std::vector<double>&& values);

// A writable complex128 array over the vector's buffer, reshaped (row-major) to `shape` when one
// is given; the product of `shape` must equal the vector's length.
Ref complex_array(std::vector<std::complex<double>>&& values,
                  std::span<const std::size_t> shape = {});

// Also reshapes a real array (for 2-D results such as effective indices per port).
Ref real_array(std::vector<double>&& values, std::span<const std::size_t> shape);

// A pathlib.Path of the path's text; pathlib.Path is looked up once per process.
Ref path_object(const std::filesystem::path& path);

// Small conversions; each returns null with an exception set on failure.
inline Ref float_object(double value) { return Ref(PyFloat_FromDouble(value)); }
inline Ref count_object(std::uint64_t value) { return Ref(PyLong_FromUnsignedLongLong(value)); }
inline Ref bool_object(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref optional_float(std::optional<double> value);
Ref optional_text(const std::optional<std::string>& value);
Ref float_pair(double first, double second);
Ref text_list(std::span<const std::string> values);

// Sets dict[key] = value (consumed); false with an exception set when value is null or the set
// fails.
bool set_item(PyObject* dict, const char* key, Ref value);

}  // namespace python
