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
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/assert.h"
#include "facade/job_source.h"
#include "lib/py.h"
#include "run/control.h"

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

// Whether a parameter must be passed, and what None stands for.
enum class Presence {
  kRequired,        // must be passed; None is refused like any value its conversion refuses
  kRequiredOrNone,  // must be passed; None is handed on as absent
  kNoneByDefault,   // may be left out, as if None were passed; the signature shows "=None"
};

struct Param {
  const char* name;
  Conversion conversion;
  Presence presence = Presence::kRequired;

  constexpr bool accepts_none() const { return presence != Presence::kRequired; }
  constexpr bool has_default() const { return presence == Presence::kNoneByDefault; }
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

// The conversions of a parameter's Python value, chosen by the type of the member it goes to;
// each is false with the exception set:
//   double                       float, or what CPython's float conversion accepts
//   std::uint64_t                int or __index__
//   std::string                  str, as UTF-8
//   std::filesystem::path        os.fspath(...) giving a str without NUL
//   std::vector<double>          1-D float64 ndarray, any strides
//   std::array<std::string, 4>   sequence of exactly four str
//   std::array<double, 4>        sequence of exactly four numbers
//   std::vector<std::string>     sequence (not a str) of str, any length
//   std::optional<T>             None as nullopt, anything else as T
bool from_python(PyObject* object, double& out);
bool from_python(PyObject* object, std::uint64_t& out);
bool from_python(PyObject* object, std::string& out);
bool from_python(PyObject* object, std::filesystem::path& out);
bool from_python(PyObject* object, std::vector<double>& out);
bool from_python(PyObject* object, std::array<std::string, 4>& out);
bool from_python(PyObject* object, std::array<double, 4>& out);
bool from_python(PyObject* object, std::vector<std::string>& out);

template <class T>
bool from_python(PyObject* object, std::optional<T>& out) {
  if (object == Py_None) {
    out.reset();
    return true;
  }
  return from_python(object, out.emplace());
}

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
constexpr Conversion conversion_of() {
  if constexpr (kIsOptional<T>) {
    return conversion_of<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, double>) {
    return Conversion::kNumber;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return Conversion::kCount;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Conversion::kText;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return Conversion::kPath;
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    return Conversion::kRealArray1;
  } else if constexpr (std::is_same_v<T, std::array<std::string, 4>>) {
    return Conversion::kFourTexts;
  } else if constexpr (std::is_same_v<T, std::array<double, 4>>) {
    return Conversion::kFourNumbers;
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "a member type has a conversion");
    return Conversion::kTextList;
  }
}

// A member that may hold "absent" is an optional, and a parameter that may be None or left out
// has one to hold it.
template <class T>
consteval Param param_of(const char* name, Presence presence) {
  if ((presence != Presence::kRequired) != kIsOptional<T>) {
    throw "a parameter that may be None or left out goes to an optional member, and only it";
  }
  return Param{name, conversion_of<T>(), presence};
}

template <class T>
inline constexpr Presence kPresenceOf =
    kIsOptional<T> ? Presence::kRequiredOrNone : Presence::kRequired;

}  // namespace detail

// One row of a function's field table: a parameter, and the member of the record its converted
// value goes to. The member's type chooses the conversion (from_python above).
template <class R, class T>
struct Field {
  using Record = R;
  Param param;
  T R::*member;

  T& in(R& record) const { return record.*member; }
};

// A row whose value goes to a member of a member, such as an options struct of the façade.
template <class R, class M, class T>
struct NestedField {
  using Record = R;
  Param param;
  M R::*outer;
  T M::*inner;

  T& in(R& record) const { return record.*outer.*inner; }
};

// field("name", &R::member): a parameter that must be passed; when the member is an optional, None
// stands for absent. With Presence::kNoneByDefault it may be left out as well.
template <class R, class T>
consteval Field<R, T> field(const char* name, T R::*member,
                            Presence presence = detail::kPresenceOf<T>) {
  return {detail::param_of<T>(name, presence), member};
}

// field("name", &R::outer, &M::inner): the same for a member of a member.
template <class R, class M, class T>
consteval NestedField<R, M, T> field(const char* name, M R::*outer, T M::*inner,
                                     Presence presence = detail::kPresenceOf<T>) {
  return {detail::param_of<T>(name, presence), outer, inner};
}

// The parameters of a field table, in its order.
template <class... F>
constexpr std::array<Param, sizeof...(F)> params_of(const std::tuple<F...>& fields) {
  return std::apply([](const F&... f) { return std::array<Param, sizeof...(F)>{f.param...}; },
                    fields);
}

// True when no two parameters share a name (a second one could never be passed by keyword).
consteval bool distinct_names(std::span<const Param> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string_view(params[i].name) == params[j].name) return false;
    }
  }
  return true;
}

// Binds positional and keyword arguments to the parameters' slots with CPython's messages:
// borrowed references in declaration order, null for a parameter left out. False with a
// TypeError set. `slots` has one place per parameter.
bool bind_slots(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::span<PyObject*> slots);

// Adds the note "while processing '{name}'" to the pending exception, as add_note does.
void add_processing_note(const char* name);

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call to the parameters of `fields` and
// converts each into its member of a value-initialised record, in declaration order; a parameter
// left out keeps its member's nullopt. On failure: nothing, with the Python exception set
// (TypeError for binding; the conversion's own exception with the note "while processing
// '{name}'").
template <class R, class... F>
std::optional<R> bind_record(const Signature& signature, const std::tuple<F...>& fields,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, sizeof...(F)> slots{};
  if (!bind_slots(signature, args, nargs, kwnames, slots)) return std::nullopt;
  std::optional<R> record(std::in_place);
  std::size_t position = 0;
  const auto convert = [&](const auto& field) {
    PyObject* object = slots[position++];
    if (object == nullptr || from_python(object, field.in(*record))) return true;
    add_processing_note(field.param.name);
    return false;
  };
  const bool converted =
      std::apply([&](const F&... each) { return (convert(each) && ...); }, fields);
  if (!converted) return std::nullopt;
  return record;
}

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
