// Errors as Python exceptions, and the guard that keeps C++ exceptions out of CPython frames.
#pragma once

#include <utility>

#include "core/error.h"
#include "lib/py.h"

namespace python {

// Turns a core error into an instance of the matching class of quenlight.errors, called with the
// display text and the variant's fields as keyword arguments. When quenlight.errors cannot be used,
// a RuntimeError "{} (and quenlight.errors failed: {})". Needs the thread attached. Always returns
// an exception object (never null).
Ref raise_core_error(error::Error error);

// Sets the exception of raise_core_error as the current Python exception; returns null.
PyObject* set_core_error(error::Error error);

// The internal-failure class (derived from BaseException), made once per process.
PyObject* internal_failure_class();

// Sets an internal failure with `message` (or a generic text when empty); returns null.
PyObject* set_internal_failure(std::string_view message);

// Runs `body` and turns every C++ exception into a Python exception: an invariant failure (and any
// other exception) into the internal-failure class, std::bad_alloc into MemoryError with the text
// of a memory::OutOfMemory, or else "out of memory in {call}" (`call` the function's name; "out of
// memory" without one).
template <class Body>
PyObject* guarded(const char* call, Body&& body) noexcept;
template <class Body>
PyObject* guarded(Body&& body) noexcept;

namespace detail {
PyObject* translate_current_exception(const char* call) noexcept;
}  // namespace detail

template <class Body>
PyObject* guarded(const char* call, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return detail::translate_current_exception(call);
  }
}

template <class Body>
PyObject* guarded(Body&& body) noexcept {
  return guarded(nullptr, std::forward<Body>(body));
}

}  // namespace python
