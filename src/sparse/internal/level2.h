// The level-2 kernels the library LU's factorisation calls, served by the module itself: see
// level2.cpp.
#pragma once

#include <cstddef>
#include <optional>

namespace sparse::detail {

// How many calls this thread has made to the module's own level-2 kernels: a factorisation that
// adds to it shows that the LU library is bound to them.
std::size_t own_level2_calls_here();

// Whether the LU library's calls of the triangular solve and the matrix-vector product are bound
// to OpenBLAS's routines, read from the library's own relocation slots once they are bound (after
// a factorisation): false when they are bound to some other copy of them, such as this module's
// or, in a test process, another module's that was loaded first; none when the slots can't be
// read.
std::optional<bool> lu_level2_bound_to_openblas();

}  // namespace sparse::detail
