// Every guided mode of a cross-section above an index threshold, by the contour-integral search
// over the window from the threshold to just beyond the highest index.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "eigen/contour.h"
#include "mode/cross_section.h"
#include "mode/vector_search.h"

namespace mode::vector {

// The modes found, by decreasing effective index, with what the contour search says of them.
struct WindowModes {
  std::vector<VectorMode> modes;
  std::vector<double> residuals;  // one per mode, the eigensolver's relative residual
  double estimate = 0.0;          // eigenvalues the window was estimated to hold
  std::size_t rank = 0;           // rank of the last filtered subspace
  std::size_t passes = 0;         // filter passes
  std::size_t factorizations = 0;
};

// Nothing when the run control stopped the search.
using WindowSearch = std::optional<WindowModes>;

// Modes whose effective index lies in the window from `threshold` past the highest index of the
// cross-section. Errors: InvalidValue with what "region" unless 0 < threshold < highest index; the
// eigensolver's errors unchanged.
core::Result<WindowSearch> search_window(const CrossSection& cross_section, double wavelength_um,
                                         double threshold,
                                         const eigen::contour::ContourOptions& options,
                                         const run::RunControl& control);

}  // namespace mode::vector
