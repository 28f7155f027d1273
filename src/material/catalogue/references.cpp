// The reference table: one row per publication the catalogue draws on, found by key.
#include "material/catalogue/internal/references.h"

#include <fmt/format.h>

#include "core/assert.h"

namespace material::catalogue::references {
namespace {

struct Row {
  std::string_view key;
  std::string_view citation;
  std::string_view title;
  std::string_view doi;
  std::string_view url;  // empty: none
};

// In table order; the rows of further materials follow these. URLs are resolver links of the
// DOIs; nothing is fetched.
constexpr Row kRows[] = {
    {"silicon-1980", "H. H. Li, J. Phys. Chem. Ref. Data 9, 561 (1980)",
     "Refractive index of silicon and germanium and its wavelength and temperature derivatives",
     "10.1063/1.555624", ""},
    {"silica-1965", "I. H. Malitson, J. Opt. Soc. Am. 55, 1205 (1965)",
     "Interspecimen comparison of the refractive index of fused silica", "10.1364/JOSA.55.001205",
     ""},
    {"silica-2006", "D. B. Leviton and B. J. Frey, Proc. SPIE 6273, 62732K (2006)",
     "Temperature-dependent absolute refractive index measurements of synthetic fused silica",
     "10.1117/12.672853", "https://doi.org/10.1117/12.672853"},
    {"nitride-2015",
     "K. Luke, Y. Okawachi, M. R. E. Lamont, A. L. Gaeta and M. Lipson, Opt. Lett. 40, 4823 "
     "(2015)",
     "Broadband mid-infrared frequency comb generation in a Si3N4 microresonator",
     "10.1364/OL.40.004823", ""},
};

}  // namespace

std::vector<Reference> lookup(std::span<const std::string_view> keys) {
  std::vector<Reference> found;
  found.reserve(keys.size());
  for (std::string_view key : keys) {
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
      if (candidate.key == key) {
        row = &candidate;
        break;
      }
    }
    QL_ASSERT(row != nullptr, fmt::format("no reference {}", key));
    found.push_back(Reference{
        .key = std::string(row->key),
        .citation = std::string(row->citation),
        .title = std::string(row->title),
        .doi = std::string(row->doi),
        .url = row->url.empty() ? std::nullopt : std::optional<std::string>(row->url),
    });
  }
  return found;
}

}  // namespace material::catalogue::references
