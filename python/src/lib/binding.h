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
#include <vector>

#include "core/run_control.h"
#include "facade/job_source.h"
#include "lib/py.h"

namespace python {

// Whether a parameter must be passed, and what None stands for.
enum class Presence {
  kRequired,        // must be passed; None is refused like any value its conversion refuses
  kRequiredOrNone,  // must be passed; None is handed on as absent
  kNoneByDefault,   // may be left out, as if None were passed; the signature shows "=None"
};

struct Param {
  const char* name;
  Presence presence = Presence::kRequired;

  constexpr bool has_default() const { return presence == Presence::kNoneByDefault; }
};

// A function's name and parameters, in declaration order.
struct Signature {
  const char* name;
  std::span<const Param> params;
};

// A complex array copied out of NumPy in row-major order, with its shape.
template <std::size_t kRank>
struct ComplexArray {
  std::vector<std::complex<double>> values;
  std::array<std::size_t, kRank> shape{};
};

// The conversions of a parameter's Python value, chosen by the type of the member it goes to;
// each is false with the exception set:
//   double                       float, or what CPython's float conversion accepts
//   std::uint64_t                int or __index__
//   std::string                  str, as UTF-8
//   std::filesystem::path        os.fspath(...) giving a str without NUL
//   std::vector<double>          1-D float64 ndarray, any strides
//   ComplexArray<2>, <3>         2-D or 3-D complex128 ndarray, any strides
//   std::array<std::string, 4>   sequence of exactly four str
//   std::array<double, 4>        sequence of exactly four numbers
//   std::vector<std::string>     sequence (not a str) of str, any length
//   std::optional<T>             None as nullopt, anything else as T
bool from_python(PyObject* object, double& out);
bool from_python(PyObject* object, std::uint64_t& out);
bool from_python(PyObject* object, std::string& out);
bool from_python(PyObject* object, std::filesystem::path& out);
bool from_python(PyObject* object, std::vector<double>& out);
bool from_python(PyObject* object, ComplexArray<2>& out);
bool from_python(PyObject* object, ComplexArray<3>& out);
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

// The parameter of a member of type T. Absent has to be held somewhere: a parameter that may be
// None or left out goes to an optional member, and only such a parameter does.
template <class T>
consteval Param param_of(const char* name, Presence presence) {
  if ((presence != Presence::kRequired) != kIsOptional<T>) {
    throw "an optional member's row says what None means for it, and only such a row does";
  }
  return Param{name, presence};
}

}  // namespace detail

// One row of a function's field table: a parameter, and the member of the record its converted
// value goes to. The member's type chooses the conversion (from_python above).
template <class R, class T>
struct Field {
  Param param;
  T R::*member;

  T& in(R& record) const { return record.*member; }
};

// A row whose value goes to a member of a member, such as a request struct of the façade.
template <class R, class M, class T>
struct NestedField {
  Param param;
  M R::*outer;
  T M::*inner;

  T& in(R& record) const { return record.*outer.*inner; }
};

// field("name", &R::member): a parameter that must be passed, and not as None.
// field("name", &R::member, Presence::kRequiredOrNone or kNoneByDefault): one whose member is an
// optional, which holds nullopt for None (or for the parameter left out).
template <class R, class T>
consteval Field<R, T> field(const char* name, T R::*member,
                            Presence presence = Presence::kRequired) {
  return {detail::param_of<T>(name, presence), member};
}

// field("name", &R::outer, &M::inner): the same for a member of a member.
template <class R, class M, class T>
consteval NestedField<R, M, T> field(const char* name, M R::*outer, T M::*inner,
                                     Presence presence = Presence::kRequired) {
  return {detail::param_of<T>(name, presence), outer, inner};
}

// The parameters of a field table, in its order.
template <class... F>
constexpr std::array<Param, sizeof...(F)> params_of(const std::tuple<F...>& fields) {
  return std::apply([](const F&... f) { return std::array<Param, sizeof...(F)>{f.param...}; },
                    fields);
}

// True when no two parameters share a name (the second could never be passed by keyword).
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

// The parameters path, text and format that give a job.
struct JobArguments {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> text;
  std::string format;
};

// The job source rule: exactly one of path and text. ValueError "a job is a path or a text, not
// both" otherwise (nothing, with the exception set).
std::optional<facade::JobSource> job_source(JobArguments&& job);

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

}  // namespace python
