// Message texts joined by appending, which keeps GCC 12 from a false -Wrestrict warning on
// `"literal" + std::string`.
#pragma once

#include <string>
#include <string_view>

namespace compact::internal {

template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace compact::internal
