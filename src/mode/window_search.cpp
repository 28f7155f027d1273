// The window mode search: region, operator and unknown positions handed to the contour search.
#include "mode/window_search.h"

#include <numbers>

#include "mode/internal/region.h"
#include "mode/vector_operator.h"

namespace mode::vector {

core::Result<WindowSearch> search_window(const CrossSection& cross_section, double wavelength_um,
                                         double threshold,
                                         const eigen::contour::ContourOptions& options,
                                         const run::RunControl& control) {
  const double high = highest_index(cross_section);
  QL_ASSIGN_OR_RETURN(const region::Region window, region::validate_indices(threshold, high));
  const double k0 = 2.0 * std::numbers::pi / wavelength_um;
  const std::vector<Dof> dofs = transverse_dofs(cross_section);
  std::vector<sparse::Point3> points;
  points.reserve(dofs.size());
  for (const Point3& p : unknown_coordinates(cross_section, dofs))
    points.push_back({p.x, p.y, p.z});
  eigen::contour::ContourOutcome outcome;
  {
    const std::vector<eigen::Triplet> a = assemble(cross_section, k0 * k0);
    QL_ASSIGN_OR_RETURN(outcome, region::solve(dofs.size(), a, points, k0, window, options,
                                               [&] { return should_stop(control); }));
  }
  if (!outcome) return WindowSearch(std::nullopt);
  WindowModes found{.modes = {},
                    .residuals = std::move(outcome->residuals),
                    .estimate = outcome->estimate,
                    .rank = outcome->rank,
                    .passes = outcome->passes,
                    .factorizations = outcome->factorizations};
  found.modes.reserve(outcome->pairs.size());
  for (eigen::Eigenpair& pair : outcome->pairs) {
    found.modes.push_back(mode_from_eigenvector(cross_section, k0, pair.value, dofs, pair.vector));
    pair.vector = {};
  }
  return WindowSearch(std::move(found));
}

}  // namespace mode::vector
