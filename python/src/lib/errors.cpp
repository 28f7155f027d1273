// Errors as Python exceptions.
#include "lib/errors.h"

#include <atomic>
#include <new>
#include <string>

#include "core/assert.h"
#include "core/memory.h"
#include "core/overloaded.h"

namespace python {
namespace {

// Sets dict[key] = value, consuming value; false with an exception set on failure.
bool put(PyObject* dict, const char* key, Ref value) {
  // A null value means that building it already failed with an exception set, so the dict call is
  // skipped and that exception stays pending. The dict takes its own reference; the one held here
  // is dropped on return.
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// The class name in quenlight.errors and the keyword arguments of one error.
struct Mapping {
  const char* class_name;
  bool filled;  // false when filling the keyword arguments failed (exception set)
};

// Each key becomes a keyword argument of the Python class, so renaming one here without the class
// makes the later construction fail. A chain of puts stops at its first failure and can leave
// kwargs partly filled, to be used only when filled is true.
Mapping fill_keywords(const error::Error& error, PyObject* kwargs) {
  using namespace error;
  // There is no catch-all handler, so an alternative added to the variant has to be mapped here
  // before this compiles. Class names need not match the C++ ones: Io becomes IoError and Farm the
  // plain Error with no keywords.
  return std::visit(
      core::Overloaded{
          [&](const InvalidValue& e) {
            return Mapping{"InvalidValue", put(kwargs, "what", text(e.what)) &&
                                               put(kwargs, "reason", text(e.reason))};
          },
          [&](const OutsideValidity& e) {
            return Mapping{
                "OutsideValidity",
                put(kwargs, "material", text(e.material)) &&
                    put(kwargs, "wavelength_um", Ref(PyFloat_FromDouble(e.wavelength_um))) &&
                    put(kwargs, "shortest_um", Ref(PyFloat_FromDouble(e.shortest_um))) &&
                    put(kwargs, "longest_um", Ref(PyFloat_FromDouble(e.longest_um)))};
          },
          [&](const Io& e) {
            return Mapping{"IoError", put(kwargs, "path", text(e.path)) &&
                                          put(kwargs, "reason", text(e.reason))};
          },
          [&](const Parse& e) {
            return Mapping{"ParseError", put(kwargs, "what", text(e.what)) &&
                                             put(kwargs, "reason", text(e.reason))};
          },
          [&](const Netlist&) { return Mapping{"NetlistError", true}; },
          [&](const Gpu& e) { return Mapping{"GpuError", put(kwargs, "reason", text(e.reason))}; },
          [&](const Farm&) { return Mapping{"Error", true}; },
          [&](const OutOfMemory& e) {
            return Mapping{"OutOfMemory", put(kwargs, "what", text(e.what)) &&
                                              put(kwargs, "reason", text(e.reason))};
          },
      },
      error.variant());
}

// "TypeName: str(exception)" of the exception that is set now; clears it.
std::string describe_pending_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Ownership is taken only after normalisation, which may replace the fetched pointers.
  Ref type_ref(type), value_ref(value), traceback_ref(traceback);
  std::string name = "<unknown>";
  if (type != nullptr && PyType_Check(type)) {
    Ref qualname(PyObject_GetAttrString(type, "__qualname__"));
    const char* utf8 = qualname ? PyUnicode_AsUTF8(qualname.get()) : nullptr;
    if (utf8 != nullptr) name = utf8;
  }
  // A failed name lookup leaves its own exception, which must be gone before str() runs Python
  // code below.
  PyErr_Clear();
  std::string described = "<exception str() failed>";
  if (value != nullptr) {
    Ref str(PyObject_Str(value));
    const char* utf8 = str ? PyUnicode_AsUTF8(str.get()) : nullptr;
    if (utf8 != nullptr) described = utf8;
  }
  PyErr_Clear();
  // A failed import reads, for example, "ModuleNotFoundError: No module named 'quenlight.errors'".
  return name + ": " + described;
}

// The fallback when the proper exception cannot be built: the original error text survives,
// followed by the reason for the failure.
Ref runtime_error(const std::string& display, const std::string& failure) {
  const std::string message = display + " (and quenlight.errors failed: " + failure + ")";
  Ref text_object = text(message);
  if (!text_object) return Ref::borrow(PyExc_MemoryError);
  Ref exception(PyObject_CallOneArg(PyExc_RuntimeError, text_object.get()));
  if (!exception) {
    PyErr_Clear();
    // The MemoryError class already exists, so returning it needs no new exception object;
    // set_core_error therefore has to accept a class as well as an instance.
    return Ref::borrow(PyExc_MemoryError);
  }
  return exception;
}

}  // namespace

// Builds the exception without setting it. Every early return passes through
// describe_pending_exception, which consumes the Python error of the failed step, so that error
// ends up in the message and not left pending.
Ref raise_core_error(error::Error error) {
  const std::string display = error.display();
  Ref kwargs(PyDict_New());
  if (!kwargs) return runtime_error(display, describe_pending_exception());
  const Mapping mapping = fill_keywords(error, kwargs.get());
  if (!mapping.filled) return runtime_error(display, describe_pending_exception());

  Ref module_name = text("quenlight.errors");
  if (!module_name) return runtime_error(display, describe_pending_exception());
  Ref module(PyImport_Import(module_name.get()));
  if (!module) return runtime_error(display, describe_pending_exception());
  Ref cls(PyObject_GetAttrString(module.get(), mapping.class_name));
  if (!cls) return runtime_error(display, describe_pending_exception());

  Ref message = text(display);
  if (!message) return runtime_error(display, describe_pending_exception());
  // The display text is the only positional argument; the error's fields go by keyword, as in
  // InvalidValue(display, what=..., reason=...).
  Ref args(PyTuple_Pack(1, message.get()));
  if (!args) return runtime_error(display, describe_pending_exception());
  Ref instance(PyObject_Call(cls.get(), args.get(), kwargs.get()));
  if (!instance) return runtime_error(display, describe_pending_exception());

  // Calling a Python class can yield any object, since its __new__ decides, so the result is
  // checked before it is handed on to be raised.
  if (PyExceptionInstance_Check(instance.get()) || PyExceptionClass_Check(instance.get())) {
    return instance;
  }
  Ref type_error(PyObject_CallOneArg(PyExc_TypeError,
                                     text("exceptions must derive from BaseException").get()));
  if (!type_error) {
    PyErr_Clear();
    return Ref::borrow(PyExc_MemoryError);
  }
  return type_error;
}

// Always returns null, so a caller can return the result directly as its own failure value.
PyObject* set_core_error(error::Error error) {
  Ref exception = raise_core_error(std::move(error));
  // For a class, Py_TYPE would give its metaclass and not an exception type, so a class is set by
  // itself and an instance together with its type.
  if (PyExceptionClass_Check(exception.get())) {
    PyErr_SetNone(exception.get());
  } else {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
  }
  return nullptr;
}

// The result is a borrowed pointer that callers must not release, or null with an exception set
// when the class cannot be created.
PyObject* internal_failure_class() {
  // Made once per process and kept for its life. The module loads only in the main interpreter,
  // so no other interpreter can see this object. Two threads racing here both build a class; the
  // first to publish wins and the other drops its own.
  static std::atomic<PyObject*> published{nullptr};
  PyObject* cls = published.load(std::memory_order_acquire);
  if (cls != nullptr) return cls;
  // With BaseException as its base, a Python "except Exception" does not catch it.
  PyObject* made = PyErr_NewExceptionWithDoc(
      "quenlight._quenlight.InternalFailure",
      "An internal invariant of quenlight's native core failed; this is a bug.",
      PyExc_BaseException, nullptr);
  if (made == nullptr) return nullptr;
  PyObject* expected = nullptr;
  // On failure the exchange stores the winner's pointer in expected, which is why that is returned
  // after the local class is released.
  if (!published.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    Py_DECREF(made);
    return expected;
  }
  return made;
}

// Returns null in every case. If the class or the text cannot be made, the exception from that
// step stays pending instead of InternalFailure.
PyObject* set_internal_failure(std::string_view message) {
  PyObject* cls = internal_failure_class();
  if (cls == nullptr) return nullptr;
  Ref text_object =
      text(message.empty() ? std::string_view("an internal failure without a message") : message);
  if (!text_object) return nullptr;
  PyErr_SetObject(cls, text_object.get());
  return nullptr;
}

namespace detail {

// Call it only from inside a catch handler: the bare rethrow below terminates the process when no
// exception is being handled. Specific types are caught before std::exception, since bad_alloc
// derives from it and would otherwise be reported as an internal failure.
PyObject* translate_current_exception(const char* call) noexcept {
  try {
    throw;
  } catch (const memory::OutOfMemory& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Too little memory may be left for the text; then the bare MemoryError.
    try {
      // With call "circuit_spectrum" this gives "out of memory in circuit_spectrum"; a null call
      // drops the suffix.
      const std::string message =
          call != nullptr ? std::string("out of memory in ") + call : std::string("out of memory");
      PyErr_SetString(PyExc_MemoryError, message.c_str());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    }
    return nullptr;
  } catch (const std::exception& e) {
    return set_internal_failure(e.what());
  } catch (...) {
    // Nothing can be read from an unknown exception type, so the empty view selects the stock
    // message in set_internal_failure.
    return set_internal_failure({});
  }
}

}  // namespace detail
}  // namespace python
