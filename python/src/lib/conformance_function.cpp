// The conformance function of the module: the scratch folder in, one dict per case out.
#include "lib/conformance_function.h"

#include <utility>

#include "facade/conformance/cases.h"
#include "lib/results.h"

namespace python {
namespace {

// name, function, args, result (str each) and ignore (list of str).
Ref case_dict(const facade::conformance::Case& c) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const bool ok = set_item(dict.get(), "name", text(c.name)) &&
                  set_item(dict.get(), "function", text(c.function)) &&
                  set_item(dict.get(), "args", text(c.args)) &&
                  set_item(dict.get(), "result", text(c.result)) &&
                  set_item(dict.get(), "ignore", text_list(c.ignore));
  return ok ? std::move(dict) : Ref();
}

}  // namespace

core::Result<Conformance::Response> Conformance::call(Request&& request) {
  return facade::conformance::cases(request.scratch);
}

Ref Conformance::convert(Response&& cases) {
  Ref list(PyList_New(0));
  if (!list) return list;
  for (const facade::conformance::Case& c : cases) {
    Ref dict = case_dict(c);
    if (!dict || PyList_Append(list.get(), dict.get()) != 0) return Ref();
  }
  return list;
}

}  // namespace python
