// The material functions of the module as descriptors: materials(), refractive_index() and
// group_index().
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "facade/materials.h"
#include "lib/binding.h"
#include "lib/function.h"

namespace python {

struct Materials {
  static constexpr const char* kName = "materials";
  static constexpr const char* kSummary =
      "The catalogue's materials, each a dict, its models dicts.";
  // Builds dicts of small summaries: quicker attached than detaching for it.
  static constexpr Execution kExecution = Execution::kAttached;

  struct Request {};
  static constexpr std::tuple<> kFields{};
  using Response = std::vector<material::catalogue::MaterialSummary>;
  static core::Result<Response> call(Request&&);
  static Ref convert(Response&& materials);
};

// The request of refractive_index and group_index, and their field table.
struct IndexRequest {
  std::string material;
  std::vector<double> wavelengths_um;
  facade::IndexOptions options;
};

inline constexpr std::tuple kIndexFields{
    field("material", &IndexRequest::material),
    field("wavelength_um", &IndexRequest::wavelengths_um),
    field("model", &IndexRequest::options, &facade::IndexOptions::model, Presence::kNoneByDefault),
    field("axis", &IndexRequest::options, &facade::IndexOptions::axis, Presence::kNoneByDefault),
    field("temperature_k", &IndexRequest::options, &facade::IndexOptions::temperature_k,
          Presence::kNoneByDefault),
    field("composition", &IndexRequest::options, &facade::IndexOptions::composition,
          Presence::kNoneByDefault),
};

struct RefractiveIndex {
  static constexpr const char* kName = "refractive_index";
  static constexpr const char* kSummary = "n + iκ of a material at each wavelength (µm).";
  static constexpr Execution kExecution = Execution::kDetached;

  using Request = IndexRequest;
  static constexpr auto kFields = kIndexFields;
  using Response = std::vector<std::complex<double>>;
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& index);
};

struct GroupIndex {
  static constexpr const char* kName = "group_index";
  static constexpr const char* kSummary =
      "The bulk group index of a material at each wavelength (µm).";
  static constexpr Execution kExecution = Execution::kDetached;

  using Request = IndexRequest;
  static constexpr auto kFields = kIndexFields;
  using Response = std::vector<double>;
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& index);
};

}  // namespace python
