// How much memory this process can still obtain, for the estimates that refuse a problem before
// it is allocated, and the one phrase their messages end with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace memory {

// What the system reports, each part absent when it can't be read.
struct Limits {
  std::optional<double> available_bytes;      // MemAvailable of /proc/meminfo
  std::optional<double> address_space_bytes;  // the soft RLIMIT_AS, when one is set
  std::optional<double> mapped_bytes;         // the address space the process holds already
};

// The bytes a process with these limits can still get: the available memory, and, with an
// address-space limit, what the limit leaves above the space already mapped (0 when none is left,
// the whole limit when the mapped size is unknown); the smaller of the two. Infinity when neither
// is known, so that nothing is refused on a system that says nothing.
double obtainable_bytes(const Limits& limits);

// The limits of this process now: /proc/meminfo, getrlimit and /proc/self/statm. Each read is a
// fresh look; nothing is cached, since other processes change what is available.
Limits current_limits();

// obtainable_bytes(current_limits()).
double obtainable_bytes();

// MemAvailable of a /proc/meminfo text, in bytes: the value of the line "MemAvailable: {} kB".
// None when the line is missing or malformed.
std::optional<double> meminfo_available_bytes(std::string_view meminfo);

// The end that every refusal by memory shares: "more than the {} GB of memory this process can
// get", the bytes in GB with one decimal.
std::string more_than_obtainable(double obtainable_bytes);

// Bytes as GB with one decimal: 1.5e9 gives "1.5".
std::string gigabytes(double bytes);

}  // namespace memory
