// The supernodal triangular solve of real library factors for complex right-hand sides, planned
// once per factorisation so that independent subtrees of the elimination tree run as tasks.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

extern "C" {
#include <slu_ddefs.h>
}

namespace sparse::detail {

using Complex = std::complex<double>;

// The solve with supernodal factors L (SCformat, unit lower, its supernodes also holding the
// diagonal blocks of U) and U (NCformat, the rest of U) for a complex x in the pivoted row order;
// the factors' values are `Value`, real (double) or complex.
// Every value is computed by "pull" formulas whose operands and order are fixed by the factors
// alone: a supernode of L first subtracts the products that earlier supernodes left for its rows
// (in supernode order), solves its diagonal block, and leaves the products of its rows below for
// later supernodes; a supernode of U subtracts, row by row, the dot product of that row of U with
// the finished x, then solves its diagonal block. So the supernodes of independent subtrees of
// the elimination tree run as parallel tasks, and the result never depends on the thread count.
template <class Value>
class SolvePlan {
 public:
  // The plan reads the factors' structure and copies the values it reads as streams; it reads L's
  // columns where the library keeps them, so the factors must outlive it.
  SolvePlan(const SCformat& l, const NCformat& u, int n);

  // x ← U⁻¹ L⁻¹ x. `below` is work space of below_rows() values, whatever they hold.
  void solve(Complex* __restrict x, Complex* __restrict below) const;
  std::size_t below_rows() const { return static_cast<std::size_t>(below_start_.back()); }

 private:
  struct Range {
    int first;
    int last;  // one past
  };

  void forward(int k, Complex* x, Complex* below) const;
  void backward(int k, Complex* x) const;
  // forward on one thread: the products of the rows below are made in `sums` (reused by every
  // supernode, so it stays in cache) and subtracted from those rows of x at once. Each row then
  // takes the same values in the same supernode order as its pulls would, so x gets the same bits.
  void forward_alone(int k, Complex* x, Complex* sums) const;

  const SCformat& l_;
  std::vector<int> below_start_;  // supernode k's products occupy [below_start_[k], …[k + 1])
  std::vector<int> pull_start_;   // row r takes the products pull_[pull_start_[r] …]
  std::vector<int> pull_;
  // U outside the diagonal blocks, as the runs of consecutive rows that one column of U has in
  // one supernode: supernode k takes the runs segments_[segment_start_[k] …].
  struct Segment {
    int column;
    int value;  // position of its first value in values_
    int row;    // its first row
    int rows;
  };
  std::vector<int> segment_start_;
  std::vector<Segment> segments_;
  std::unique_ptr<Value[]> values_;  // the runs' values, run after run in the order they are taken
  // The upper triangles of the diagonal blocks, in the order the backward solve reads them: for
  // each column from the last, its diagonal value, then the entries above it.
  std::vector<std::size_t> upper_start_;
  std::unique_ptr<Value[]> upper_;
  std::vector<Range> subtrees_;  // independent ranges of supernodes, solved as tasks
  // The units of work: the subtrees, then each remaining supernode (the top) on its own. A unit
  // starts as soon as every unit it depends on has finished: forward, the units whose products it
  // takes; backward, the units whose columns its runs read. No barrier separates the units.
  struct Graph {
    std::vector<int> successor_start;  // unit u releases successors[successor_start[u] …]
    std::vector<int> successors;
    std::vector<int> predecessors;  // how many units each unit waits for
  };
  template <class Unit>
  void run(const Graph& graph, const Unit& unit) const;
  std::vector<int> top_;  // unit subtrees_.size() + i is the supernode top_[i]
  // The supernodes of a unit: its subtree's range, or its one supernode of the top.
  Range members(std::size_t unit) const {
    if (unit < subtrees_.size()) return subtrees_[unit];
    const int k = top_[unit - subtrees_.size()];
    return {k, k + 1};
  }
  Graph forward_graph_;
  Graph backward_graph_;
};

using RealSolvePlan = SolvePlan<double>;
using ComplexSolvePlan = SolvePlan<Complex>;

}  // namespace sparse::detail
