// Assembly of the catalogue, the announced items, and the builders the entries share.
#include "material/catalogue/entries.h"

#include <fmt/format.h>

#include <limits>

#include "core/numbers.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"

namespace material::catalogue::entries {
namespace {

// Items announced for the catalogue's materials, in table order.
constexpr AnnouncedItem kAnnounced[] = {
    {"algaas", "d₁₄(x)", "Nonlinear review 2002"},
    {"algaas", "r₄₁ at other x", ""},
    {"linbo3", "d₁₅", ""},
    {"linbo3-mgo", "r₅₁", ""},
    {"ingap", "r₄₁", ""},
    {"ingap", "n from 1.8 to 1.9 eV", "Quaternary ellipsometry 1994"},
    {"ingap", "bonded thin film", ""},
    {"inp", "d₁₄ (absolute, from SHG)", "Nonlinear review 2002"},
    {"algan", "n(x)", "Nitride alloy index 1997"},
    {"algan", "r_ij", ""},
};

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::vector<Material> all() {
  std::vector<Material> materials;
  materials.reserve(11);
  materials.push_back(sio2());
  materials.push_back(si3n4());
  materials.push_back(si());
  materials.push_back(gaas());
  materials.push_back(algaas());
  materials.push_back(ingap());
  materials.push_back(inp());
  materials.push_back(aln());
  materials.push_back(algan());
  materials.push_back(linbo3());
  materials.push_back(linbo3_mgo());
  return materials;
}

std::vector<AnnouncedItem> announced_items(std::string_view material_id) {
  std::vector<AnnouncedItem> items;
  for (const AnnouncedItem& item : kAnnounced) {
    if (item.material_id == material_id) items.push_back(item);
  }
  return items;
}

std::vector<Note> coming_notes(std::span<const AnnouncedItem> items) {
  std::vector<Note> notes;
  notes.reserve(items.size());
  for (const AnnouncedItem& item : items) {
    notes.push_back(
        Note{std::string(item.subject), item.source_label.empty()
                                            ? std::string("coming when a measurement is published")
                                            : fmt::format("from {}, coming", item.source_label)});
  }
  return notes;
}

Variable temperature_variable(double min, double max, double reference) {
  return Variable{
      .symbol = "T",
      .name = "temperature",
      .unit = "K",
      .min = min,
      .max = max,
      .reference = reference,
  };
}

Variable composition_variable(std::string_view name, double min, double max, double reference) {
  return Variable{.symbol = "x",
                  .name = std::string(name),
                  .unit = "",
                  .min = min,
                  .max = max,
                  .reference = reference};
}

ParameterTable parameter_table(std::string_view caption, std::span<const std::string_view> columns,
                               Rows rows) {
  return ParameterTable{std::string(caption),
                        std::vector<std::string>(columns.begin(), columns.end()), std::move(rows)};
}

Rows labelled_rows(std::span<const std::string_view> labels,
                   std::span<const std::vector<std::string_view>> rows) {
  Rows out;
  const std::size_t n = std::min(labels.size(), rows.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> row{std::string(labels[i])};
    for (std::string_view cell : rows[i]) row.emplace_back(cell);
    out.push_back(std::move(row));
  }
  return out;
}

Rows symbol_rows(std::span<const std::string_view> symbols,
                 std::span<const std::string_view> values) {
  Rows out;
  const std::size_t n = std::min(symbols.size(), values.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view symbol = symbols[i];
    const std::size_t head =
        symbol.empty()
            ? 0
            : std::min(symbol.size(), utf8_length(static_cast<unsigned char>(symbol[0])));
    out.push_back({fmt::format("${}_{}$", symbol.substr(0, head), symbol.substr(head)),
                   std::string(values[i])});
  }
  return out;
}

Rows numbered_rows(std::span<const std::array<std::string_view, 5>> rows, int start) {
  Rows out;
  out.reserve(rows.size());
  int number = start;
  for (const auto& cells : rows) {
    std::vector<std::string> row{fmt::format("$c_{}$", number++)};
    for (std::string_view cell : cells) row.emplace_back(cell);
    out.push_back(std::move(row));
  }
  return out;
}

Rows numeric_rows(std::span<const std::array<double, 5>> rows) {
  Rows out;
  out.reserve(rows.size());
  for (const auto& values : rows) {
    std::vector<std::string> row{numbers::fixed(values[0], 1)};
    for (std::size_t k = 1; k < values.size(); ++k) row.push_back(numbers::fixed(values[k], 3));
    out.push_back(std::move(row));
  }
  return out;
}

std::pair<double, double> take_range(const core::Result<Dataset>& built) {
  if (!built.ok()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  return {built->shortest_um, built->longest_um};
}

ModelSource text_pair(std::string_view key, std::string_view detail) {
  return ModelSource{std::string(key), std::string(detail)};
}

Symmetry amorphous_symmetry(std::string_view note) {
  return Symmetry{
      .point_group = "∞∞m",
      .structure = "amorphous",
      .note = std::string(note),
      .space_group = std::nullopt,
      .optic_axis = std::nullopt,
      .centrosymmetric = true,
      .system = CrystalSystem::Amorphous,
  };
}

Symmetry zincblende_symmetry(std::string_view note) {
  return Symmetry{
      .point_group = "-43m",
      .structure = "zincblende",
      .note = std::string(note),
      .space_group = "F-43m (No. 216)",
      .optic_axis = std::nullopt,
      .centrosymmetric = false,
      .system = CrystalSystem::Cubic,
  };
}

Tensor zero_tensor(TensorKind kind, std::string_view point_group, std::string_view note) {
  return Tensor{
      .wavelength_um = std::nullopt,
      .conditions = "zero by symmetry",
      .point_group = std::string(point_group),
      .entries = symmetry::tensor_of(kind, point_group, {}),
      .convention = std::string(convention_text(kind)),
      .note = std::string(note),
      .source = std::nullopt,
      .kind = kind,
      .clamping = std::nullopt,
  };
}

std::vector<Tensor> centrosymmetric_tensors(std::string_view point_group, std::string_view note) {
  std::vector<Tensor> tensors;
  tensors.reserve(2);
  tensors.push_back(zero_tensor(TensorKind::D, point_group, note));
  tensors.push_back(zero_tensor(TensorKind::R, point_group, note));
  return tensors;
}

Tensor electro_optic(std::string_view conditions, double wavelength_um, Clamping clamping,
                     double r41, double r41_error, ModelSource source, std::string_view note) {
  const Measurement r41_measured{4, 1, r41, r41_error};
  return Tensor{
      .wavelength_um = wavelength_um,
      .conditions = std::string(conditions),
      .point_group = "-43m",
      .entries = symmetry::tensor_of(TensorKind::R, "-43m", std::span(&r41_measured, 1)),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = std::string(note),
      .source = std::move(source),
      .kind = TensorKind::R,
      .clamping = clamping,
  };
}

Tensor d_row(std::string_view conditions, double wavelength_um, double d14,
             std::optional<double> d14_error, ModelSource source, std::string_view note) {
  const Measurement d14_measured{.row = 1, .col = 4, .value = d14, .error = d14_error};
  return Tensor{
      .wavelength_um = wavelength_um,
      .conditions = std::string(conditions),
      .point_group = "-43m",
      .entries = symmetry::tensor_of(TensorKind::D, "-43m", std::span(&d14_measured, 1)),
      .convention = std::string(convention_text(TensorKind::D)),
      .note = std::string(note),
      .source = std::move(source),
      .kind = TensorKind::D,
      .clamping = std::nullopt,
  };
}

}  // namespace material::catalogue::entries
