// The netlist-text pipeline alone: a netlist file through circuit::text::spectrum at n wavelengths
// from 1.5 to 1.6 µm. Usage: circuit_text_bench NETLIST.json [n]. Prints JSON lines.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/text/spectrum.h"
#include "core/numbers.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: circuit_text_bench NETLIST.json [n]\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const std::size_t points = argc > 2 ? std::stoul(argv[2]) : 10000;
  std::vector<double> wavelengths(points);
  for (std::size_t i = 0; i < points; ++i) {
    wavelengths[i] =
        points > 1 ? 1.5 + 0.1 * static_cast<double>(i) / static_cast<double>(points - 1) : 1.55;
  }
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto result = circuit::text::spectrum(text, wavelengths);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().display().c_str());
      return 1;
    }
    const std::string line =
        "{\"name\": \"circuit_text/spectrum\", \"size\": " +
        numbers::integer(static_cast<std::uint64_t>(points)) +
        ", \"seconds\": " + numbers::json_event(seconds) +
        ", \"throughput\": " + numbers::json_event(static_cast<double>(points) / seconds) + "}\n";
    std::fputs(line.c_str(), stdout);
  }
  return 0;
}
