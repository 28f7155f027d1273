// The level-2 kernels the library LU's factorisation calls, served by the module itself: see
// level2.cpp.
#pragma once

#include <cstddef>

namespace sparse::detail {

// How many calls this thread has made to the module's own level-2 kernels: a factorisation that
// adds to it shows that the LU library is bound to them.
std::size_t own_level2_calls_here();

}  // namespace sparse::detail
