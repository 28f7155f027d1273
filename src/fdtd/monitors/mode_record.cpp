// The boxes of mode monitors and the power lists of amplitude pairs.
#include "fdtd/monitors/mode_record.h"

#include <complex>

namespace fdtd::monitors {

// Builds the zeroed E boxes that a mode's transform accumulates into, and turns amplitude pairs
// into squared magnitudes appended to two lists.
std::vector<TransformBox> component_boxes(const std::array<std::uint64_t, 3>& lo,
                                          const std::array<std::uint64_t, 3>& hi,
                                          const std::array<Axis, 3>& components) {
  std::vector<TransformBox> boxes;
  boxes.reserve(3);
  for (const Axis component : components) {
    // The 1 sizes the box for a single frequency; add_box asserts one accumulator per frequency
    // and cell, so the owning transform must list exactly one.
    boxes.push_back(zero_box(Field::E, component, IndexRange{lo[0], hi[0]},
                             IndexRange{lo[1], hi[1]}, IndexRange{lo[2], hi[2]}, 1));
  }
  return boxes;
}

void split_powers(std::span<const AmplitudePair> pairs, std::vector<double>& forward,
                  std::vector<double>& backward) {
  split_pairs(pairs, false, forward, backward);
}

void split_pairs(std::span<const AmplitudePair> pairs, bool swap, std::vector<double>& first,
                 std::vector<double>& second) {
  for (const auto& [forward, backward] : pairs) {
    // std::norm is the squared magnitude, without a root: 3 + 4i gives 25.
    const double f = std::norm(forward);
    const double b = std::norm(backward);
    // Earlier entries stay, and both lists grow by one per pair.
    first.push_back(swap ? b : f);
    second.push_back(swap ? f : b);
  }
}

}  // namespace fdtd::monitors
