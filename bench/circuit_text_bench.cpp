// The netlist-text pipeline alone, through circuit::text::spectrum. Two uses:
//   circuit_text_bench NETLIST.json [n]   a netlist file at n wavelengths from 1.5 to 1.6 µm;
//   circuit_text_bench --chain N [N …]    a chain of N phase shifters (p0.o2 to p1.o1, …, in at
//                                         p0.o1, out at p{N-1}.o2) at the one wavelength 1.55 µm,
//                                         which shows how reading, checking and compiling a
//                                         netlist grow with its size.
// Each case runs three times; prints one JSON line per run (name, size, seconds, throughput).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "facade/circuit_text/spectrum.h"

namespace {

int run(const char* name, const std::string& text, const std::vector<double>& wavelengths,
        std::size_t size) {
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
        "{\"name\": \"" + std::string(name) +
        "\", \"size\": " + numbers::integer(static_cast<std::uint64_t>(size)) +
        ", \"seconds\": " + numbers::json_event(seconds) +
        ", \"throughput\": " + numbers::json_event(static_cast<double>(size) / seconds) + "}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);  // a slow case shows each run as it ends
  }
  return 0;
}

std::string shifter_chain(std::size_t count) {
  std::string text = "{\"instances\": {";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += "\"p" + std::to_string(i) + "\": {\"kind\": \"phase-shifter\"}";
  }
  text += "}, \"connections\": [";
  for (std::size_t i = 1; i < count; ++i) {
    if (i > 1) text += ", ";
    text += "[\"p" + std::to_string(i - 1) + ".o2\", \"p" + std::to_string(i) + ".o1\"]";
  }
  text += "], \"ports\": {\"in\": \"p0.o1\", \"out\": \"p" + std::to_string(count - 1) + ".o2\"}}";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: circuit_text_bench NETLIST.json [n] | --chain N [N ...]\n", stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--chain") == 0) {
    for (int k = 2; k < argc; ++k) {
      const std::size_t count = std::stoul(argv[k]);
      if (count == 0) continue;
      const int failed = run("circuit_text/shifter_chain", shifter_chain(count), {1.55}, count);
      if (failed != 0) return failed;
    }
    return 0;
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
  return run("circuit_text/spectrum", text, wavelengths, points);
}
