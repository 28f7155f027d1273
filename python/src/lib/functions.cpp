// The function table, in the module's documented order.
#include "lib/functions.h"

#include <array>

#include "lib/material_functions.h"

namespace python {
namespace {

template <class F>
PyCFunction as_cfunction(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kFastKeywords = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

std::span<PyMethodDef> module_functions() {
  static std::array<PyMethodDef, 3> table{{
      {"materials", as_cfunction(materials_to_dicts), METH_NOARGS,
       "materials()\n--\n\nThe catalogue's materials, each a dict, its models dicts."},
      {"refractive_index", as_cfunction(refractive_index_args), kFastKeywords,
       "refractive_index(material, wavelength_um, model=None, axis=None, temperature_k=None, "
       "composition=None)\n--\n\nn + iκ of a material at each wavelength (µm)."},
      {"group_index", as_cfunction(group_index_args), kFastKeywords,
       "group_index(material, wavelength_um, model=None, axis=None, temperature_k=None, "
       "composition=None)\n--\n\nThe bulk group index of a material at each wavelength (µm)."},
  }};
  return table;
}

}  // namespace python
