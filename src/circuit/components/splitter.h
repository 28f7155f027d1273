// The ideal Y-branch: the stem o1 split equally between the arms o2 and o3.
#pragma once

#include <span>
#include <vector>

#include "circuit/components/entries.h"

namespace circuit::components::splitter {

// S[1][0] = S[2][0] = 10^(−E/20)/√2 (and transposed); parameter `excess_loss` (dB).
class YBranch final : public Analytic {
 public:
  YBranch();
  std::string_view name() const override { return "Y-branch"; }
  std::string debug() const override;
  Provenance provenance() const override;
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
};

YBranch y_branch();
Entries s_entries(const YBranch& c, double wavelength_um, std::span<const Dual> duals);

}  // namespace circuit::components::splitter
