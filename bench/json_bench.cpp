// JSON throughput: 10^7 doubles and floats through the streaming writer, and large documents
// read back. Prints one JSON line per measurement: name, size (values), bytes, seconds (best of
// three runs) and throughput (values per second).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "json_line.h"
#include "timing.h"

namespace {

constexpr std::size_t kValues = 10'000'000;

void report(const char* name, std::size_t size, std::size_t bytes, double seconds) {
  bench::Line(name, size, seconds, static_cast<double>(size) / seconds)
      .count("bytes", bytes)
      .print();
}

}  // namespace

int main() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> field(-1.0, 1.0);
  std::vector<double> doubles(kValues);
  for (double& v : doubles) v = field(random);
  std::vector<float> floats(kValues);
  for (float& v : floats) v = static_cast<float>(field(random));

  std::string text;
  const double write_each = bench::best_seconds([&] {
    text.clear();
    json::Writer writer(text);
    writer.begin_array();
    for (const double v : doubles) writer.number(v);
    writer.end_array();
  });
  report("json_write_doubles", kValues, text.size(), write_each);

  const double write_generic = bench::best_seconds([&] {
    text.clear();
    json::Writer(text, json::DoubleForm::kGeneric).number_array(doubles);
  });
  report("json_write_doubles_generic", kValues, text.size(), write_generic);

  std::string raster;
  const double write_floats = bench::best_seconds([&] {
    raster.clear();
    json::Writer(raster).number_array(floats);
  });
  report("json_write_floats", kValues, raster.size(), write_floats);

  std::size_t count = 0;
  const double read = bench::best_seconds([&] {
    auto value = json::parse(text);
    count = value.ok() ? value->if_array()->size() : 0;
  });
  if (count != kValues) return 1;
  report("json_read_doubles", kValues, text.size(), read);

  // Event-like lines: objects with texts, integers and short lists, read back as JSON lines.
  constexpr std::size_t kLines = 200'000;
  std::string lines;
  for (std::size_t i = 0; i < kLines; ++i) {
    json::Writer(lines)
        .begin_object()
        .key("type")
        .string("sweep_point")
        .key("parameter")
        .string("width_um")
        .key("point")
        .integer(i)
        .key("value")
        .number(field(random))
        .key("effective_indices")
        .number_array(std::vector<double>{field(random), field(random)})
        .end_object();
    lines.push_back('\n');
  }
  std::size_t events = 0;
  const double read_lines = bench::best_seconds([&] {
    auto values = json::parse_lines(lines);
    events = values.ok() ? values->size() : 0;
  });
  if (events != kLines) return 1;
  report("json_read_event_lines", kLines, lines.size(), read_lines);
  return 0;
}
