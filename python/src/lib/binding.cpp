// Argument binding and conversion.
#include "lib/binding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"
#include "lib/numpy.h"

namespace python {

namespace {

__extension__ using Uint128 = unsigned __int128;

// A str as a message echoes it: its UTF-8 text (a lone surrogate as its escape) cut as messages
// cut what they echo.
std::string echoed(PyObject* str) {
  Ref bytes(PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace"));
  if (!bytes) {
    PyErr_Clear();
    return "?";
  }
  return ::text::excerpt(std::string_view(PyBytes_AS_STRING(bytes.get()),
                                          static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
}

// The short name of an object's type, as type(x).__name__ shows it (a class of the caller's may
// have any name: cut as messages cut what they echo).
std::string type_name(PyObject* object) {
  Ref name(PyType_GetName(Py_TYPE(object)));
  if (!name) {
    PyErr_Clear();
    return ::text::excerpt(Py_TYPE(object)->tp_name);
  }
  return echoed(name.get());
}

// The text of a dtype as NumPy writes it (float64, >f8, a structured dtype's fields), cut.
std::string dtype_text(PyArray_Descr* descr) {
  Ref shown(PyObject_Str(reinterpret_cast<PyObject*>(descr)));
  if (!shown) {
    PyErr_Clear();
    return "?";
  }
  return echoed(shown.get());
}

// TypeError "'{type}' object is not an instance of '{expected}'" ("'None' is not an instance of
// '{expected}'" for None).
void set_not_instance(PyObject* object, const char* expected) {
  if (object == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'",
                 type_name(object).c_str(), expected);
  }
}

// The array behind `object` when it is an ndarray of `ndim` dimensions whose dtype is equivalent
// to the native `type_num`; else a TypeError: the type's for an object that is no ndarray, and for
// an ndarray of another dtype or number of dimensions one that says what was expected and what
// came, "expected a 1-D float64 array, got a 2-D int64 array of shape [3, 4]".
PyArrayObject* checked_array(PyObject* object, int ndim, int type_num) {
  if (!PyArray_Check(object)) {
    set_not_instance(object, "ndarray");
    return nullptr;
  }
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  PyArray_Descr* wanted = PyArray_DescrFromType(type_num);
  const bool same = PyArray_NDIM(array) == ndim && PyArray_EquivTypes(PyArray_DESCR(array), wanted);
  if (same) {
    Py_DECREF(wanted);
    return array;
  }
  std::vector<std::size_t> shape;
  for (int d = 0; d < PyArray_NDIM(array); ++d) {
    shape.push_back(static_cast<std::size_t>(PyArray_DIM(array, d)));
  }
  const std::string message = "expected a " + numbers::integer(ndim) + "-D " + dtype_text(wanted) +
                              " array, got a " + numbers::integer(PyArray_NDIM(array)) + "-D " +
                              dtype_text(PyArray_DESCR(array)) + " array of shape " +
                              shape_text(shape);
  Py_DECREF(wanted);
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

// Copies the elements of `array` in logical (row-major) order, whatever its strides.
template <class T>
void copy_elements(PyArrayObject* array, T* out) {
  const int ndim = PyArray_NDIM(array);
  const npy_intp* dims = PyArray_DIMS(array);
  const npy_intp* strides = PyArray_STRIDES(array);
  const auto* base = static_cast<const char*>(PyArray_DATA(array));
  npy_intp total = 1;
  for (int d = 0; d < ndim; ++d) total *= dims[d];
  if (total == 0) return;
  if (PyArray_IS_C_CONTIGUOUS(array)) {
    std::memcpy(out, base, static_cast<std::size_t>(total) * sizeof(T));
    return;
  }
  // Walk the index space with an odometer over the dimensions, last index fastest.
  std::array<npy_intp, NPY_MAXDIMS> index{};
  const char* position = base;
  for (npy_intp k = 0; k < total; ++k) {
    std::memcpy(out + k, position, sizeof(T));
    for (int d = ndim - 1; d >= 0; --d) {
      if (++index[d] < dims[d]) {
        position += strides[d];
        break;
      }
      position -= strides[d] * (dims[d] - 1);
      index[d] = 0;
    }
  }
}

template <std::size_t kRank>
bool to_complex_array(PyObject* object, ComplexArray<kRank>& out) {
  PyArrayObject* array = checked_array(object, static_cast<int>(kRank), NPY_CDOUBLE);
  if (array == nullptr) return false;
  std::size_t total = 1;
  for (std::size_t d = 0; d < kRank; ++d) {
    out.shape[d] = static_cast<std::size_t>(PyArray_DIM(array, static_cast<int>(d)));
    total *= out.shape[d];
  }
  out.values.resize(total);
  static_assert(sizeof(std::complex<double>) == 2 * sizeof(double));
  copy_elements(array, out.values.data());
  return true;
}

// A sequence other than what the kind refuses; returns its length or -1 with the exception set.
Py_ssize_t sequence_length(PyObject* object) {
  if (!PySequence_Check(object)) {
    set_not_instance(object, "Sequence");
    return -1;
  }
  return PySequence_Size(object);
}

template <class Item>
bool to_four(PyObject* object, std::array<Item, 4>& out) {
  const Py_ssize_t length = sequence_length(object);
  if (length < 0) return false;
  if (length != 4) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of length %d (got %zd)", 4, length);
    return false;
  }
  for (Py_ssize_t i = 0; i < 4; ++i) {
    Ref item(PySequence_GetItem(object, i));
    if (!item || !from_python(item.get(), out[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// The names of the missing parameters joined as CPython joins them: 'a'; 'a' and 'b';
// 'a', 'b', and 'c'.
std::string join_missing(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

}  // namespace

bool from_python(PyObject* object, double& out) {
  if (PyFloat_CheckExact(object)) {
    out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  if (object == Py_None) {
    set_not_instance(object, "float");
    return false;
  }
  out = PyFloat_AsDouble(object);
  return !(out == -1.0 && PyErr_Occurred());
}

bool from_python(PyObject* object, std::uint64_t& out) {
  if (object == Py_None) {
    set_not_instance(object, "int");
    return false;
  }
  Ref index(PyNumber_Index(object));
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool from_python(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    set_not_instance(object, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) return false;
  out.assign(utf8, static_cast<std::size_t>(size));
  return true;
}

bool from_python(PyObject* object, std::filesystem::path& out) {
  if (object == Py_None) {
    set_not_instance(object, "str");
    return false;
  }
  Ref fspath(PyOS_FSPath(object));
  if (!fspath) return false;
  if (!PyUnicode_Check(fspath.get())) {
    set_not_instance(fspath.get(), "str");
    return false;
  }
  // The file system's own encoding (UTF-8 with surrogate escapes), so that any name that os
  // functions accept reaches the file system unchanged.
  Ref encoded(PyUnicode_EncodeFSDefault(fspath.get()));
  if (!encoded) return false;
  const std::string_view bytes(PyBytes_AS_STRING(encoded.get()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  // The operating system would read the name only up to a NUL: refuse it as os functions do.
  if (bytes.find('\0') != std::string_view::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  out = std::filesystem::path(std::string(bytes));
  return true;
}

bool from_python(PyObject* object, std::vector<double>& out) {
  PyArrayObject* array = checked_array(object, 1, NPY_DOUBLE);
  if (array == nullptr) return false;
  out.resize(static_cast<std::size_t>(PyArray_DIM(array, 0)));
  copy_elements(array, out.data());
  return true;
}

bool from_python(PyObject* object, ComplexArray<2>& out) { return to_complex_array(object, out); }

bool from_python(PyObject* object, ComplexArray<3>& out) { return to_complex_array(object, out); }

bool from_python(PyObject* object, std::array<std::string, 4>& out) { return to_four(object, out); }

bool from_python(PyObject* object, std::array<double, 4>& out) { return to_four(object, out); }

bool from_python(PyObject* object, std::vector<std::string>& out) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError,
                    "a str is not taken as a list of texts: pass a list or tuple of str");
    return false;
  }
  const Py_ssize_t length = sequence_length(object);
  if (length < 0) return false;
  // A list that long could never be held: MemoryError, as list() raises for it.
  if (static_cast<std::size_t>(length) >
      static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(std::string)) {
    PyErr_NoMemory();
    return false;
  }
  out.clear();
  // The length is the caller's word (a __len__ may say anything): reserve at most a small start
  // and let the items that really arrive grow the list.
  constexpr Py_ssize_t kMostReserved = 1024;
  out.reserve(static_cast<std::size_t>(std::min(length, kMostReserved)));
  for (Py_ssize_t i = 0; i < length; ++i) {
    Ref item(PySequence_GetItem(object, i));
    std::string text;
    if (!item || !from_python(item.get(), text)) return false;
    out.push_back(std::move(text));
  }
  return true;
}

void add_processing_note(const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    Ref note(PyUnicode_FromFormat("while processing '%s'", name));
    Ref ignored = note ? Ref(PyObject_CallMethod(value, "add_note", "O", note.get())) : Ref();
    if (!ignored) {
      // The note is a courtesy: keep the original exception whatever happened to it.
      PyErr_Clear();
    }
  }
  PyErr_Restore(type, value, traceback);
}

bool bind_slots(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::span<PyObject*> slots) {
  const auto count = static_cast<Py_ssize_t>(signature.params.size());
  Py_ssize_t required = 0;
  for (const Param& param : signature.params) required += param.has_default() ? 0 : 1;
  if (nargs > count) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (required == count) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given",
                   signature.name, count, count == 1 ? "" : "s", nargs, verb);
    } else {
      PyErr_Format(PyExc_TypeError,
                   "%s() takes from %zd to %zd positional arguments but %zd %s given",
                   signature.name, required, count, nargs, verb);
    }
    return false;
  }
  QL_ASSERT(slots.size() == signature.params.size(), "a call has one slot per parameter");
  std::fill(slots.begin(), slots.end(), nullptr);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];

  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t found = slots.size();
    for (std::size_t p = 0; p < signature.params.size(); ++p) {
      if (PyUnicode_CompareWithASCIIString(key, signature.params[p].name) == 0) {
        found = p;
        break;
      }
    }
    if (found == slots.size()) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", signature.name,
                   echoed(key).c_str());
      return false;
    }
    if (slots[found] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.name,
                   signature.params[found].name);
      return false;
    }
    slots[found] = args[nargs + k];
  }

  std::vector<const char*> missing;
  for (std::size_t p = 0; p < slots.size(); ++p) {
    if (slots[p] == nullptr && !signature.params[p].has_default()) {
      missing.push_back(signature.params[p].name);
    }
  }
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s",
                 signature.name, missing.size(), missing.size() == 1 ? "" : "s",
                 join_missing(missing).c_str());
    return false;
  }
  return true;
}

std::optional<facade::JobSource> job_source(JobArguments&& job) {
  if (job.path && !job.text) return facade::JobSource{facade::JobPath{std::move(*job.path)}};
  if (!job.path && job.text) {
    return facade::JobSource{facade::JobText{std::move(*job.text), std::move(job.format)}};
  }
  PyErr_SetString(PyExc_ValueError, "a job is a path or a text, not both");
  return std::nullopt;
}

run::Timeout timeout_from_seconds(double seconds) {
  QL_ASSERT(seconds > 0 && std::isfinite(seconds), "a timeout is positive and finite");
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (seconds >= kTwoTo64) return run::Timeout{UINT64_MAX, 999'999'999};
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);  // both exact
  run::Timeout timeout{static_cast<std::uint64_t>(whole), 0};
  if (fraction == 0) return timeout;
  // fraction = mantissa / 2^shift exactly; nanoseconds = round(mantissa * 1e9 / 2^shift), with
  // ties to even, in 128-bit integers so that no rounding happens before the last step.
  int exponent = 0;
  const double normalised = std::frexp(fraction, &exponent);  // in [0.5, 1)
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(normalised, 53));
  const int shift = 53 - exponent;  // >= 54, since fraction < 1
  const Uint128 product = static_cast<Uint128>(mantissa) * 1'000'000'000u;
  std::uint64_t nanoseconds = 0;
  if (shift < 128) {
    const Uint128 quotient = product >> shift;
    const Uint128 remainder = product - (quotient << shift);
    const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
    nanoseconds = static_cast<std::uint64_t>(quotient);
    if (remainder > half || (remainder == half && (nanoseconds & 1u) != 0)) ++nanoseconds;
  }
  if (nanoseconds == 1'000'000'000u) {
    nanoseconds = 0;
    if (timeout.seconds == UINT64_MAX) return run::Timeout{UINT64_MAX, 999'999'999};
    ++timeout.seconds;
  }
  timeout.nanoseconds = static_cast<std::uint32_t>(nanoseconds);
  return timeout;
}

std::optional<run::RunControl> run_control(std::optional<double> timeout_s) {
  if (!timeout_s) return run::RunControl::make();
  const double seconds = *timeout_s;
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    const std::string message =
        "timeout_s must be positive and finite, or None, not " + numbers::plain(seconds);
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return std::nullopt;
  }
  return run::RunControl::make(timeout_from_seconds(seconds));
}

std::string shape_text(std::span<const std::size_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += numbers::integer(static_cast<std::uint64_t>(shape[i]));
  }
  out += "]";
  return out;
}

}  // namespace python
