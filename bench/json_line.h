// One benchmark result as a JSON line: name, size, seconds, throughput, then extra fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "json/writer.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Built with the four common members; further members are added in order; print() closes the
// object and writes it as one line on standard output.
struct Line {
  std::string text;
  json::Writer writer{text};
  Line(const char* name, std::uint64_t size, double seconds, double throughput) {
    writer.begin_object().key("name").string(name).key("size").integer(size);
    writer.key("seconds").number(seconds).key("throughput").number(throughput);
  }
  Line& field(const char* key, double value) {
    writer.key(key).number(value);
    return *this;
  }
  Line& label(const char* key, const char* value) {
    writer.key(key).string(value);
    return *this;
  }
  Line& count(const char* key, std::uint64_t value) {
    writer.key(key).integer(value);
    return *this;
  }
  void print() {
    writer.end_object();
    std::puts(text.c_str());
    std::fflush(stdout);
  }
};

}  // namespace bench
