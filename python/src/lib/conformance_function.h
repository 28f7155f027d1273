// The conformance function of the module as a descriptor: _conformance().
#pragma once

#include <filesystem>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "facade/conformance/json.h"
#include "lib/binding.h"
#include "lib/function.h"

namespace python {

struct Conformance {
  static constexpr const char* kName = "_conformance";
  static constexpr const char* kSummary =
      "The façade's conformance cases ([`facade::conformance`]), computed here: dicts of the "
      "case's\nname, function, arguments and result (JSON text each) and the members to ignore.";
  // The cases run to their end or their first failure: their searches and their run have
  // controls of their own, which no signal reaches.
  static constexpr Execution kExecution = Execution::kDetached;

  struct Request {
    std::filesystem::path scratch;
  };
  static constexpr std::tuple kFields{field("scratch", &Request::scratch)};
  using Response = std::vector<facade::conformance::Case>;
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& cases);
};

}  // namespace python
