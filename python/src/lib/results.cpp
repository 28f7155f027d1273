// Results as Python objects.
#include "lib/results.h"

#include <atomic>

#include "core/assert.h"
#include "lib/numpy.h"

namespace python {
namespace {

template <class T>
void release_holder(PyObject* capsule) {
  delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "quenlight.buffer"));
}

// The array over a moved-in vector, its holder capsule set as base.
template <class T>
Ref array_over(std::vector<T>&& values, int type_num, std::span<const std::size_t> shape) {
  auto* holder = new std::vector<T>(std::move(values));
  Ref capsule(PyCapsule_New(holder, "quenlight.buffer", release_holder<T>));
  if (!capsule) {
    delete holder;
    return Ref();
  }
  std::array<npy_intp, NPY_MAXDIMS> dims{};
  int ndim = 1;
  dims[0] = static_cast<npy_intp>(holder->size());
  if (!shape.empty()) {
    QL_ASSERT(shape.size() <= NPY_MAXDIMS, "a result shape has at most NumPy's dimension count");
    std::size_t product = 1;
    for (std::size_t d = 0; d < shape.size(); ++d) {
      dims[d] = static_cast<npy_intp>(shape[d]);
      product *= shape[d];
    }
    QL_ASSERT(product == holder->size(), "a result's shape covers exactly its values");
    ndim = static_cast<int>(shape.size());
  }
  // An empty vector may have no buffer; NumPy then allocates its own (empty) one.
  void* data = holder->empty() ? nullptr : static_cast<void*>(holder->data());
  Ref array(PyArray_New(&PyArray_Type, ndim, dims.data(), type_num, nullptr, data, 0,
                        NPY_ARRAY_CARRAY, nullptr));
  if (!array) return Ref();
  if (data != nullptr) {
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) !=
        0) {
      return Ref();
    }
  }
  return array;
}

}  // namespace

Ref real_array(std::vector<double>&& values) {
  return array_over(std::move(values), NPY_DOUBLE, {});
}

Ref real_array(std::vector<double>&& values, std::span<const std::size_t> shape) {
  return array_over(std::move(values), NPY_DOUBLE, shape);
}

Ref complex_array(std::vector<std::complex<double>>&& values, std::span<const std::size_t> shape) {
  return array_over(std::move(values), NPY_CDOUBLE, shape);
}

Ref path_object(const std::filesystem::path& path) {
  // Kept for the life of the process; the module loads only in the main interpreter. Racing
  // threads both look it up, the first to publish wins.
  static std::atomic<PyObject*> path_class{nullptr};
  PyObject* cls = path_class.load(std::memory_order_acquire);
  if (cls == nullptr) {
    Ref pathlib(PyImport_ImportModule("pathlib"));
    if (!pathlib) return Ref();
    PyObject* found = PyObject_GetAttrString(pathlib.get(), "Path");
    if (found == nullptr) return Ref();
    PyObject* expected = nullptr;
    if (path_class.compare_exchange_strong(expected, found, std::memory_order_acq_rel)) {
      cls = found;
    } else {
      Py_DECREF(found);
      cls = expected;
    }
  }
  const std::string& native = path.native();
  Ref text_object(
      PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size())));
  if (!text_object) return Ref();
  return Ref(PyObject_CallOneArg(cls, text_object.get()));
}

Ref optional_float(std::optional<double> value) {
  return value ? float_object(*value) : Ref::borrow(Py_None);
}

Ref optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : Ref::borrow(Py_None);
}

Ref float_pair(double first, double second) {
  Ref a = float_object(first);
  Ref b = float_object(second);
  if (!a || !b) return Ref();
  return Ref(PyTuple_Pack(2, a.get(), b.get()));
}

Ref text_list(std::span<const std::string> values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return Ref();
  for (std::size_t i = 0; i < values.size(); ++i) {
    Ref item = text(values[i]);
    if (!item) return Ref();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

bool set_item(PyObject* dict, const char* key, Ref value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

}  // namespace python
