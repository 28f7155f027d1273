// Module functions as descriptors: the generic entry that guards, binds, runs and converts a call,
// and the function table built from descriptors.
//
// A descriptor is a struct with
//   static constexpr const char* kName;          the function's name
//   static constexpr const char* kSummary;       the docstring after the text signature
//   static constexpr Execution kExecution;       where the façade call runs
// and may have
//   static constexpr bool kBudgeted = true;      the call estimates its memory: it holds the memory
//                                                the process can get when it starts as its budget
//                                                (memory::CallBudget), and running out of memory
//                                                after all says what for and how much
//   static constexpr std::tuple kFields{field("name", &Record::member), ...};
//                                                its field table: the parameters in declaration
//                                                order, each with the member its value goes to
//   using Request = ...;  using Response = ...;
//   static core::Result<Response> call(Request&&);       the façade call (no Python object)
//   static Ref convert(Response&&);                      the response as a Python object
// The record the arguments are converted into is the Request itself, unless the descriptor has
//   struct Arguments;                            the record, and
//   static std::optional<Request> request(Arguments&&);  the checks that make the request from
//                                                it; nothing with a Python exception set.
// Adding a module function is a descriptor and one row `function_row<Descriptor>()` in the table
// of functions.cpp; the parameters and the text signature (`__text_signature__`) come from kFields.
#pragma once

#include <array>
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/result.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/py.h"

namespace python {

// Where a function's façade call runs: on the calling thread still attached to the interpreter
// (quick calls that build Python objects as they go), or detached from it so that other Python
// threads run meanwhile.
enum class Execution { kAttached, kDetached };

template <class D>
concept FunctionDescriptor =
    requires(typename D::Request&& request, typename D::Response&& response) {
      { D::kName } -> std::convertible_to<const char*>;
      { D::kSummary } -> std::convertible_to<const char*>;
      { D::kExecution } -> std::convertible_to<Execution>;
      { params_of(D::kFields) };
      { D::call(std::move(request)) } -> std::same_as<core::Result<typename D::Response>>;
      { D::convert(std::move(response)) } -> std::same_as<Ref>;
    };

namespace detail {

template <class D>
struct RecordType {
  using type = typename D::Request;
};
template <class D>
  requires requires { typename D::Arguments; }
struct RecordType<D> {
  using type = typename D::Arguments;
};

}  // namespace detail

// The struct a descriptor's arguments are converted into.
template <FunctionDescriptor D>
using RecordOf = typename detail::RecordType<D>::type;

// The parameters of a descriptor, made at compile time from its field table.
template <FunctionDescriptor D>
inline constexpr auto kParamsOf = params_of(D::kFields);

// One function of a table: its signature, docstring summary and entry point.
struct FunctionRow {
  Signature signature;
  const char* summary;
  PyCFunction entry;
  int flags;
};

// "name(a, b, c=None)": the text signature of a parameter table; a parameter with a default shows
// it as None.
std::string text_signature(const Signature& signature);

// A table of module functions in the order of its rows, with the docstrings ("{text
// signature}\n--\n\n{summary}") that CPython reads __text_signature__ from. Built once; its
// method records stay valid for the life of the process.
class FunctionTable {
 public:
  explicit FunctionTable(std::vector<FunctionRow> rows);
  FunctionTable(const FunctionTable&) = delete;
  FunctionTable& operator=(const FunctionTable&) = delete;

  std::span<const FunctionRow> rows() const { return rows_; }
  // The method records without a sentinel, in row order.
  std::span<PyMethodDef> methods() { return methods_; }

 private:
  std::vector<FunctionRow> rows_;
  std::vector<std::string> docs_;
  std::vector<PyMethodDef> methods_;
};

namespace detail {

template <FunctionDescriptor D>
std::optional<typename D::Request> request_of(RecordOf<D>&& arguments) {
  if constexpr (requires { typename D::Arguments; }) {
    return D::request(std::move(arguments));
  } else {
    return std::move(arguments);
  }
}

template <FunctionDescriptor D>
core::Result<typename D::Response> call_unbudgeted(typename D::Request&& request) {
  if constexpr (D::kExecution == Execution::kDetached) {
    // The result is made before the guard re-attaches: no Python object is touched detached.
    Detached detached;
    return D::call(std::move(request));
  } else {
    return D::call(std::move(request));
  }
}

template <FunctionDescriptor D>
core::Result<typename D::Response> call_descriptor(typename D::Request&& request) {
  if constexpr (requires { D::kBudgeted; }) {
    return memory::with_budget(memory::budget_limits(),
                               [&] { return call_unbudgeted<D>(std::move(request)); });
  } else {
    return call_unbudgeted<D>(std::move(request));
  }
}

// A MemoryError without a message (CPython's own, from building the result) gets one that names
// the call.
inline void name_bare_memory_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Args that can't be read (no memory left for the lookup) count as none.
  Ref args(value != nullptr ? PyObject_GetAttrString(value, "args") : nullptr);
  if (!args) PyErr_Clear();
  const bool bare = !args || (PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) == 0);
  if (!bare) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  const std::string message =
      std::string("out of memory while building the result of ") + name + " for Python";
  PyErr_SetString(PyExc_MemoryError, message.c_str());
}

template <FunctionDescriptor D>
PyObject* run_descriptor(RecordOf<D>&& arguments) {
  std::optional<typename D::Request> request = request_of<D>(std::move(arguments));
  if (!request) return nullptr;
  core::Result<typename D::Response> result = call_descriptor<D>(std::move(*request));
  if (!result.ok()) return set_core_error(std::move(result).error());
  PyObject* converted = D::convert(std::move(result).value()).release();
  if (converted == nullptr) name_bare_memory_error(D::kName);
  return converted;
}

inline constexpr int kFastKeywords = METH_FASTCALL | METH_KEYWORDS;

template <FunctionDescriptor D>
PyObject* fast_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded(D::kName, [&]() -> PyObject* {
    std::optional<RecordOf<D>> bound = bind_record<RecordOf<D>>(Signature{D::kName, kParamsOf<D>},
                                                                D::kFields, args, nargs, kwnames);
    return bound ? run_descriptor<D>(std::move(*bound)) : nullptr;
  });
}

// A function without parameters takes METH_NOARGS, so CPython itself refuses arguments.
template <FunctionDescriptor D>
PyObject* no_arguments_entry(PyObject*, PyObject*) {
  return guarded(D::kName, []() -> PyObject* { return run_descriptor<D>(RecordOf<D>{}); });
}

template <class F>
PyCFunction as_cfunction(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace detail

// The table row of the descriptor D.
template <FunctionDescriptor D>
FunctionRow function_row() {
  static_assert(distinct_names(kParamsOf<D>), "a function's parameters have distinct names");
  const Signature signature{D::kName, kParamsOf<D>};
  if constexpr (kParamsOf<D>.empty()) {
    return {signature, D::kSummary, detail::as_cfunction(detail::no_arguments_entry<D>),
            METH_NOARGS};
  } else {
    return {signature, D::kSummary, detail::as_cfunction(detail::fast_entry<D>),
            detail::kFastKeywords};
  }
}

}  // namespace python
