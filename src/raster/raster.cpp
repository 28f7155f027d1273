// Cell centres and the JSON form of rasters.
#include "raster/raster.h"

#include <cmath>
#include <string>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace raster {
namespace {

// The values in each piece of a large raster's text made on the pool.
constexpr std::size_t kValuesPerPiece = std::size_t{1} << 16;

error::Error invalid(std::string reason) {
  return error::InvalidValue{"raster", std::move(reason)};
}

}  // namespace

core::Result<std::vector<double>> cell_centres(double low_um, double high_um, double step_um) {
  if (!std::isfinite(low_um) || !std::isfinite(high_um) || !(low_um < high_um)) {
    return invalid("the range " + numbers::plain(low_um) + " to " + numbers::plain(high_um) +
                   " um is empty");
  }
  if (!(step_um > 0) || !std::isfinite(step_um)) {
    return invalid("the step must be positive, got " + numbers::plain(step_um) + " um");
  }
  double cells = std::round((high_um - low_um) / step_um);
  if (!(cells >= 1)) cells = 1;
  if (cells > static_cast<double>(kMaxCellsPerSide)) {
    return invalid(numbers::plain(cells) + " cells along one side is more than 10000");
  }
  const auto n = static_cast<std::size_t>(cells);
  const double width = (high_um - low_um) / cells;
  std::vector<double> centres(n);
  for (std::size_t i = 0; i < n; ++i) {
    centres[i] = (static_cast<double>(i) + 0.5) * width + low_um;
  }
  return centres;
}

void write(json::Writer& writer, const Raster& raster) {
  QL_ASSERT(raster.values.size() == raster.nx * raster.ny,
            "a raster holds nx times ny cell values");
  writer.begin_object()
      .key("nx")
      .integer(raster.nx)
      .key("ny")
      .integer(raster.ny)
      .key("x0")
      .number(raster.x0)
      .key("x1")
      .number(raster.x1)
      .key("y0")
      .number(raster.y0)
      .key("y1")
      .number(raster.y1)
      .key("values");
  const std::span<const float> values(raster.values);
  if (values.size() < 2 * kValuesPerPiece || parallel::concurrency() == 1 ||
      writer.form() != json::DoubleForm::kEvent || writer.layout() != json::Layout::kCompact) {
    writer.number_array(values).end_object();
    return;
  }
  // A large raster's text is made in pieces on the pool and joined in order as they come.
  writer
      .number_list(values.size(),
                   [&](std::string& out) {
                     parallel::ordered_texts(
                         values.size(), kValuesPerPiece,
                         [&](std::size_t begin, std::size_t end, std::string& text) {
                           if (begin > 0) text.push_back(',');
                           json::append_numbers(text, values.subspan(begin, end - begin));
                         },
                         [&](std::string& text) { out += text; });
                   })
      .end_object();
}

}  // namespace raster
