// The material functions of the module as descriptors: materials(), refractive_index() and
// group_index().
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "facade/materials.h"
#include "lib/binding.h"
#include "lib/function.h"

namespace python {

struct Materials {
  static constexpr const char* kName = "materials";
  static constexpr std::array<Param, 0> kParams{};
  static constexpr const char* kSummary =
      "The catalogue's materials, each a dict, its models dicts.";
  // Builds dicts of small summaries: quicker attached than detaching for it.
  static constexpr Execution kExecution = Execution::kAttached;

  struct Request {};
  using Response = std::vector<material::catalogue::MaterialSummary>;
  static std::optional<Request> request(Arguments&) { return Request{}; }
  static core::Result<Response> call(Request&&);
  static Ref convert(Response&& materials);
};

// The arguments shared by refractive_index and group_index.
struct IndexRequest {
  std::string material;
  std::vector<double> wavelengths_um;
  facade::IndexOptions options;
};

inline constexpr std::array kIndexParams{
    Param{"material", Conversion::kText},
    Param{"wavelength_um", Conversion::kRealArray1},
    Param{"model", Conversion::kText, Presence::kNoneByDefault},
    Param{"axis", Conversion::kText, Presence::kNoneByDefault},
    Param{"temperature_k", Conversion::kNumber, Presence::kNoneByDefault},
    Param{"composition", Conversion::kNumber, Presence::kNoneByDefault},
};

// The bound arguments of refractive_index and group_index as their request.
std::optional<IndexRequest> index_request(Arguments& arguments);

struct RefractiveIndex {
  static constexpr const char* kName = "refractive_index";
  static constexpr auto kParams = kIndexParams;
  static constexpr const char* kSummary = "n + iκ of a material at each wavelength (µm).";
  static constexpr Execution kExecution = Execution::kDetached;

  using Request = IndexRequest;
  using Response = std::vector<std::complex<double>>;
  static std::optional<Request> request(Arguments& arguments) { return index_request(arguments); }
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& index);
};

struct GroupIndex {
  static constexpr const char* kName = "group_index";
  static constexpr auto kParams = kIndexParams;
  static constexpr const char* kSummary =
      "The bulk group index of a material at each wavelength (µm).";
  static constexpr Execution kExecution = Execution::kDetached;

  using Request = IndexRequest;
  using Response = std::vector<double>;
  static std::optional<Request> request(Arguments& arguments) { return index_request(arguments); }
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& index);
};

}  // namespace python
