// The task records read from task tables: keyed and positional forms, required fields,
// optional fields without value, empty lists, and values stored exactly as given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "job/fdfd_task.h"
#include "job/fdtd_task.h"
#include "job/internal/reading.h"
#include "job/modes_task.h"
#include "job/structure_task.h"
#include "job/tables.h"

namespace job {
namespace {

using testing::fdfd_table;
using testing::fdtd_table;
using testing::modes_table;
using testing::structure_table;
using testing::with;

template <class R>
R read(Value value) {
  auto result = R::from_value(std::move(value));
  EXPECT_TRUE(result.ok()) << result.error().text();
  return result.ok() ? std::move(result).value() : R{};
}

template <class R>
std::string refusal(Value value) {
  auto result = R::from_value(std::move(value));
  return result.ok() ? "read" : result.error().text();
}

TEST(StructureTask, ReadsTheRequiredFieldsAlone) {
  const StructureTask expected{.kind = "structure",
                               .stack = "soi_220",
                               .wavelength_um = 1.55,
                               .layer = "core",
                               .x_um = {0, 10},
                               .y_um = {-2, 2},
                               .step_nm = 20};
  EXPECT_EQ(read<StructureTask>(structure_table()), expected);
}

TEST(StructureTask, ReadsEveryField) {
  Table table = structure_table();
  table.set("core_nm", 300);
  table.set("bottom_oxide_um", 2.0);
  table.set("z_um", Array{-1, 1.22});
  table.set("side_y_um", 0.25);
  table.set("rect",
            Array{Table{{"layer", "core"}, {"center_um", Array{1, 2}}, {"size_um", Array{0.5, 3}}},
                  Array{"slab", Array{0, 0}, Array{10, 4}}});
  table.set("circle",
            Array{Table{{"layer", "core"}, {"center_um", Array{5, 0}}, {"radius_um", 2}}});
  table.set("ring", Array{Value(Array{"core", Array{0, 0}, 5, 0.45})});
  const StructureTask expected{
      .kind = "structure",
      .stack = "soi_220",
      .core_nm = 300.0,
      .bottom_oxide_um = 2.0,
      .wavelength_um = 1.55,
      .layer = "core",
      .x_um = {0, 10},
      .y_um = {-2, 2},
      .z_um = Pair{-1, 1.22},
      .side_y_um = 0.25,
      .step_nm = 20,
      .rect = {{.layer = "core", .center_um = {1, 2}, .size_um = {0.5, 3}},
               {.layer = "slab", .center_um = {0, 0}, .size_um = {10, 4}}},
      .circle = {{.layer = "core", .center_um = {5, 0}, .radius_um = 2}},
      .ring = {{.layer = "core", .center_um = {0, 0}, .radius_um = 5, .width_um = 0.45}}};
  EXPECT_EQ(read<StructureTask>(table), expected);
}

TEST(TaskRecords, TakeDateTimesAndIntegersWhereTheyFit) {
  // A date-time under a text field is its TOML text; an integer under a number is the double.
  const StructureTask task = read<StructureTask>(
      with(with(structure_table(), "layer", DateTime{"2024-05-01"}), "wavelength_um", 2));
  EXPECT_EQ(task.layer, "2024-05-01");
  EXPECT_EQ(task.wavelength_um, 2.0);
  // The nearest double of an integer beyond 2^53.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  EXPECT_EQ(read<StructureTask>(with(structure_table(), "step_nm", big)).step_nm,
            9007199254740992.0);
  // Values are stored as given, unchecked: infinities, NaN, reversed windows, zero steps.
  const double inf = std::numeric_limits<double>::infinity();
  const StructureTask odd = read<StructureTask>(
      with(with(structure_table(), "x_um", Array{10, -inf}), "step_nm", std::nan("")));
  EXPECT_EQ(odd.x_um, (Pair{10, -inf}));
  EXPECT_TRUE(std::isnan(odd.step_nm));
}

TEST(TaskRecords, EmptyArraysAreEmptyLists) {
  const FdtdTask absent = read<FdtdTask>(fdtd_table());
  Table table = fdtd_table();
  for (const char* key : {"rect", "circle", "ring", "source", "monitor"}) table.set(key, Array{});
  EXPECT_EQ(read<FdtdTask>(table), absent);
}

TEST(TaskRecords, ReadAPositionalFormWithListsLeftOutAtTheEnd) {
  // Trailing list fields take their default; any other field left out is refused by position.
  const Array structure{"structure",  "soi",        220,          2, 1.55, "core",
                        Array{0, 10}, Array{-2, 2}, Array{-1, 1}, 0, 20};
  const StructureTask task = read<StructureTask>(structure);
  EXPECT_EQ(task.core_nm, 220.0);
  EXPECT_EQ(task.z_um, (Pair{-1, 1}));
  EXPECT_TRUE(task.rect.empty() && task.circle.empty() && task.ring.empty());

  Array short_structure = structure;
  short_structure.pop_back();
  EXPECT_EQ(refusal<StructureTask>(short_structure),
            "invalid length 10, expected struct StructureTask with 14 elements\n");

  // In an fdtd task the lists rect to monitor default, but `stop` after them does not.
  const Array fdtd{
      "fdtd",      "soi",       220,         2,  1.55, "core", 3,       "te",
      Array{0, 1}, Array{0, 1}, Array{0, 1}, 20, 0.5,  10,     Table{}, Array{1.5, 1.6, 3}};
  EXPECT_EQ(refusal<FdtdTask>(fdtd),
            "invalid length 21, expected struct FdtdTask with 23 elements\n");
}

TEST(ModesTask, ReadsItsOptionalFieldsAndSweep) {
  EXPECT_EQ(read<ModesTask>(modes_table()), (ModesTask{.kind = "modes",
                                                       .stack = "soi_220",
                                                       .wavelength_um = 1.55,
                                                       .layer = "core",
                                                       .step_nm = 20}));
  Table table = modes_table();
  table.set("propagation", "x");
  table.set("x_um", Array{0, 1});
  table.set("y_um", Array{-1, 1});
  table.set("z_um", Array{-0.5, 0.72});
  table.set("cut_x_um", 0.5);
  table.set("cut_y_um", -1);
  table.set("modes", 2);
  table.set("modes_above", 1.45);
  table.set("sweep",
            Table{{"parameter", "width"}, {"from", 0.4}, {"to", 0.6}, {"points", 3}, {"rect", 0}});
  const ModesTask task = read<ModesTask>(table);
  EXPECT_EQ(task.propagation, "x");
  EXPECT_EQ(task.x_um, (Pair{0, 1}));
  EXPECT_EQ(task.y_um, (Pair{-1, 1}));
  EXPECT_EQ(task.z_um, (Pair{-0.5, 0.72}));
  EXPECT_EQ(task.cut_x_um, 0.5);
  EXPECT_EQ(task.cut_y_um, -1.0);
  EXPECT_EQ(task.modes, 2u);
  EXPECT_EQ(task.modes_above, 1.45);
  EXPECT_EQ(task.sweep,
            (SweepSpec{.parameter = "width", .from = 0.4, .to = 0.6, .points = 3, .rect = 0}));
  EXPECT_TRUE(task.parameter_names.empty());
}

TEST(SweepSpec, ReadsKeyedAndPositionalForms) {
  EXPECT_EQ(read<SweepSpec>(
                Table{{"parameter", "wavelength"}, {"from", 1.5}, {"to", 1.6}, {"points", 11}}),
            (SweepSpec{.parameter = "wavelength", .from = 1.5, .to = 1.6, .points = 11}));
  EXPECT_EQ(read<SweepSpec>(Array{"width", 0.4, 0.6, 3, 1}),
            (SweepSpec{.parameter = "width", .from = 0.4, .to = 0.6, .points = 3, .rect = 1}));
}

TEST(FdfdTask, ReadsPortsAndSweep) {
  EXPECT_EQ(read<FdfdTask>(fdfd_table()), (FdfdTask{.kind = "fdfd",
                                                    .stack = "soi_220",
                                                    .wavelength_um = 1.55,
                                                    .layer = "core",
                                                    .x_um = {0, 10},
                                                    .y_um = {-2, 2},
                                                    .step_nm = 20}));
  Table table = fdfd_table();
  table.set("polarization", "te");
  table.set("pml_cells", 0);
  table.set("field_um", 1);
  table.set("port",
            Array{Table{{"x_um", 2}, {"side", "left"}},
                  Table{{"x_um", 8.5}, {"side", DateTime{"1979-05-27"}}, {"y_um", Array{0, 1.5}}},
                  Array{9, "right", Array{-1, 1}}});
  table.set("sweep", Array{"wavelength", 1.5, 1.6, 0});
  const FdfdTask task = read<FdfdTask>(table);
  EXPECT_EQ(task.polarization, "te");
  EXPECT_EQ(task.pml_cells, 0u);
  EXPECT_EQ(task.field_um, 1.0);
  EXPECT_EQ(task.port,
            (std::vector<PortSpec>{{.x_um = 2, .side = "left"},
                                   {.x_um = 8.5, .side = "1979-05-27", .y_um = Pair{0, 1.5}},
                                   {.x_um = 9, .side = "right", .y_um = Pair{-1, 1}}}));
  EXPECT_EQ(task.sweep,
            (WavelengthSweep{.parameter = "wavelength", .from = 1.5, .to = 1.6, .points = 0}));
}

TEST(FdtdTask, ReadsEveryPart) {
  Table table = fdtd_table();
  table.set("core_nm", 220);
  table.set("dimensions", 7);  // the range is the task's check
  table.set("polarization", "tm");
  table.set("z_um", Array{-1, 1});
  table.set("courant", 1);
  table.set("pml_cells", 12);
  table.set("boundaries", Table{{"x", "periodic"}, {"bloch", Array{0.1, 0, 0}}});
  table.set("spectrum", Array{1.5, 1.6, 11});
  table.set("source", Array{Table{{"type", "gaussian"},
                                  {"center_um", Array{}},
                                  {"position_um", Array{1, 2, 3, 4, 5}},
                                  {"wavelengths_um", Array{1.55}},
                                  {"waist_um", 2},
                                  {"angle_deg", -10}}});
  table.set("monitor",
            Array{Table{{"type", "flux"}, {"name", DateTime{"1979-05-27"}}},
                  Array{"mode", "out", "x", 9, "+", Array{0, 1}, Array{-1, 1}, Array{-1, 1},
                        Array{}, "ez", "te", Array{0, 0, 0}, 1, 2, 3, Array{1.5, 1.6}}});
  table.set("stop", Table{{"until", "decay"}});
  table.set("view", Table{});
  const FdtdTask task = read<FdtdTask>(table);

  EXPECT_EQ(task.core_nm, 220.0);
  EXPECT_EQ(task.dimensions, std::uint8_t{7});
  EXPECT_EQ(task.polarization, "tm");
  EXPECT_EQ(task.z_um, (Pair{-1, 1}));
  EXPECT_EQ(task.courant, 1.0);
  EXPECT_EQ(task.pml_cells, 12u);
  EXPECT_EQ(task.boundaries, (BoundarySpec{.x = "periodic", .bloch = Triple{0.1, 0, 0}}));
  EXPECT_EQ(task.spectrum, (SpectrumSpec{.from_um = 1.5, .to_um = 1.6, .points = 11}));
  EXPECT_EQ(task.source, (std::vector<ItemSpec>{{.type = "gaussian",
                                                 .position_um = std::vector<double>{1, 2, 3, 4, 5},
                                                 .center_um = std::vector<double>{},
                                                 .waist_um = 2,
                                                 .angle_deg = -10,
                                                 .wavelengths_um = std::vector<double>{1.55}}}));
  EXPECT_EQ(task.monitor,
            (std::vector<ItemSpec>{{.type = "flux", .name = "1979-05-27"},
                                   {.type = "mode",
                                    .name = "out",
                                    .normal = "x",
                                    .at_um = 9,
                                    .direction = "+",
                                    .x_um = Pair{0, 1},
                                    .y_um = Pair{-1, 1},
                                    .z_um = Pair{-1, 1},
                                    .position_um = std::vector<double>{},
                                    .component = "ez",
                                    .polarization = "te",
                                    .center_um = std::vector<double>{0, 0, 0},
                                    .waist_um = 1,
                                    .focus_um = 2,
                                    .angle_deg = 3,
                                    .wavelengths_um = std::vector<double>{1.5, 1.6}}}));
  EXPECT_EQ(task.stop, (StopSpec{.until = "decay"}));
  EXPECT_EQ(task.view, ViewSpec{});
}

TEST(FdtdParts, ReadPositionalFormsAndKeepNonFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(read<BoundarySpec>(Array{"pml", "periodic", "bloch", Array{0, 0.5, 1}}),
            (BoundarySpec{.x = "pml", .y = "periodic", .z = "bloch", .bloch = Triple{0, 0.5, 1}}));
  EXPECT_EQ(read<StopSpec>(Array{"time", 0.001, 400, 1000}),
            (StopSpec{.until = "time", .fraction = 0.001, .time_um = 400, .limit_um = 1000}));
  EXPECT_EQ(read<ViewSpec>(Array{"ez", 0.11, 5}),
            (ViewSpec{.field = "ez", .z_um = 0.11, .every_um = 5}));
  EXPECT_EQ(read<SpectrumSpec>(Table{{"from_um", inf}, {"to_um", 1.6}, {"points", 0}}),
            (SpectrumSpec{.from_um = inf, .to_um = 1.6, .points = 0}));
  EXPECT_TRUE(std::isnan(*read<StopSpec>(Table{{"fraction", std::nan("")}}).fraction));
  EXPECT_EQ(read<StopSpec>(Table{}), StopSpec{});
  EXPECT_EQ(read<BoundarySpec>(Table{}), BoundarySpec{});
}

// Removing the required keys from the last one back, the first one still missing is reported.
template <class R>
void expect_required_in_order(const Table& minimal, std::vector<std::string> required) {
  Table table = minimal;
  for (std::size_t i = required.size(); i-- > 0;) {
    table.erase(required[i]);
    EXPECT_EQ(refusal<R>(table), "missing field `" + required[i] + "`\n");
  }
  EXPECT_TRUE(table.empty());
}

TEST(TaskRecords, ReportTheFirstMissingRequiredField) {
  expect_required_in_order<StructureTask>(
      structure_table(), {"kind", "stack", "wavelength_um", "layer", "x_um", "y_um", "step_nm"});
  expect_required_in_order<ModesTask>(modes_table(),
                                      {"kind", "stack", "wavelength_um", "layer", "step_nm"});
  expect_required_in_order<FdfdTask>(
      fdfd_table(), {"kind", "stack", "wavelength_um", "layer", "x_um", "y_um", "step_nm"});
  expect_required_in_order<FdtdTask>(
      fdtd_table(), {"kind", "stack", "wavelength_um", "layer", "x_um", "y_um", "step_nm"});
  expect_required_in_order<RingSpec>(
      Table{{"layer", "core"}, {"center_um", Array{0, 0}}, {"radius_um", 5}, {"width_um", 1}},
      {"layer", "center_um", "radius_um", "width_um"});
  expect_required_in_order<WavelengthSweep>(
      Table{{"parameter", "wavelength"}, {"from", 1.5}, {"to", 1.6}, {"points", 3}},
      {"parameter", "from", "to", "points"});
  expect_required_in_order<SpectrumSpec>(Table{{"from_um", 1.5}, {"to_um", 1.6}, {"points", 3}},
                                         {"from_um", "to_um", "points"});
}

// A record read from its table and from the array of the same values in declaration order.
template <class R>
void expect_forms_agree(const Table& keyed, const Array& positional) {
  const R from_table = read<R>(keyed);
  EXPECT_EQ(from_table, read<R>(positional));
  EXPECT_NE(from_table, R{});
}

TEST(TaskRecords, ReadTheSameFromKeyedAndPositionalForms) {
  expect_forms_agree<CircleSpec>(
      Table{{"layer", "core"}, {"center_um", Array{1, 2}}, {"radius_um", 3}},
      Array{"core", Array{1, 2}, 3});
  expect_forms_agree<WavelengthSweep>(
      Table{{"parameter", "wavelength"}, {"from", 1.5}, {"to", 1.6}, {"points", 3}},
      Array{"wavelength", 1.5, 1.6, 3});
  expect_forms_agree<ViewSpec>(Table{{"field", "ez"}, {"z_um", 0.1}, {"every_um", 2}},
                               Array{"ez", 0.1, 2});
  expect_forms_agree<ModesTask>(
      Table{{"kind", "modes"},
            {"stack", "soi"},
            {"core_nm", 220},
            {"bottom_oxide_um", 2},
            {"wavelength_um", 1.55},
            {"layer", "core"},
            {"propagation", "y"},
            {"x_um", Array{0, 1}},
            {"y_um", Array{0, 2}},
            {"z_um", Array{0, 3}},
            {"cut_x_um", 4},
            {"cut_y_um", 5},
            {"step_nm", 10},
            {"modes", 2},
            {"modes_above", 1.5},
            {"rect", Array{}},
            {"circle", Array{}},
            {"ring", Array{Value(Array{"core", Array{0, 0}, 5, 0.5})}},
            {"sweep", Array{"width", 0.4, 0.6, 3, 0}}},
      Array{"modes", "soi", 220, 2, 1.55, "core", "y", Array{0, 1}, Array{0, 2}, Array{0, 3}, 4, 5,
            10, 2, 1.5, Array{}, Array{}, Array{Value(Array{"core", Array{0, 0}, 5, 0.5})},
            Array{"width", 0.4, 0.6, 3, 0}});
  expect_forms_agree<FdfdTask>(
      Table{
          {"kind", "fdfd"},
          {"stack", "soi"},
          {"core_nm", 220},
          {"bottom_oxide_um", 2},
          {"wavelength_um", 1.55},
          {"layer", "core"},
          {"polarization", "te"},
          {"x_um", Array{0, 1}},
          {"y_um", Array{0, 2}},
          {"step_nm", 10},
          {"pml_cells", 8},
          {"field_um", 1},
          {"rect", Array{}},
          {"circle", Array{}},
          {"ring", Array{}},
          {"port", Array{Value(Array{0, "left", Array{0, 1}})}},
          {"sweep", Table{{"parameter", "wavelength"}, {"from", 1.5}, {"to", 1.6}, {"points", 3}}}},
      Array{"fdfd", "soi", 220, 2, 1.55, "core", "te", Array{0, 1}, Array{0, 2}, 10, 8, 1, Array{},
            Array{}, Array{}, Array{Value(Array{0, "left", Array{0, 1}})},
            Table{{"parameter", "wavelength"}, {"from", 1.5}, {"to", 1.6}, {"points", 3}}});
  expect_forms_agree<FdtdTask>(Table{{"kind", "fdtd"},
                                     {"stack", "soi"},
                                     {"core_nm", 220},
                                     {"bottom_oxide_um", 2},
                                     {"wavelength_um", 1.55},
                                     {"layer", "core"},
                                     {"dimensions", 3},
                                     {"polarization", "te"},
                                     {"x_um", Array{0, 1}},
                                     {"y_um", Array{0, 2}},
                                     {"z_um", Array{0, 3}},
                                     {"step_nm", 10},
                                     {"courant", 0.5},
                                     {"pml_cells", 8},
                                     {"boundaries", Table{{"z", "pml"}}},
                                     {"spectrum", Array{1.5, 1.6, 3}},
                                     {"rect", Array{}},
                                     {"circle", Array{}},
                                     {"ring", Array{}},
                                     {"source", Array{Table{{"type", "dipole"}}}},
                                     {"monitor", Array{}},
                                     {"stop", Table{{"until", "time"}, {"time_um", 100}}},
                                     {"view", Table{}}},
                               Array{"fdtd",
                                     "soi",
                                     220,
                                     2,
                                     1.55,
                                     "core",
                                     3,
                                     "te",
                                     Array{0, 1},
                                     Array{0, 2},
                                     Array{0, 3},
                                     10,
                                     0.5,
                                     8,
                                     Table{{"z", "pml"}},
                                     Array{1.5, 1.6, 3},
                                     Array{},
                                     Array{},
                                     Array{},
                                     Array{Table{{"type", "dipole"}}},
                                     Array{},
                                     Table{{"until", "time"}, {"time_um", 100}},
                                     Table{}});
}

TEST(FieldForKey, GivesDeclarationPositions) {
  EXPECT_EQ(FdtdTask::field_for_key("kind").value(), 0u);
  EXPECT_EQ(FdtdTask::field_for_key("view").value(), 22u);
  EXPECT_EQ(ModesTask::field_for_key("sweep").value(), 18u);
  EXPECT_EQ(FdfdTask::field_for_key("port").value(), 15u);
  EXPECT_EQ(StructureTask::field_for_key("side_y_um").value(), 9u);
  EXPECT_EQ(ItemSpec::field_for_key("wavelengths_um").value(), 15u);
  EXPECT_EQ(RingSpec::field_for_key("width_um").value(), 3u);
  // Whole keys only, case and spaces kept.
  for (const char* key : {"Kind", "kind ", "", "paramete", "parameters"}) {
    EXPECT_FALSE(SweepSpec::field_for_key(key).ok()) << key;
  }
  EXPECT_EQ(
      WavelengthSweep::field_for_key("rect").error(),
      (ReadError{"unknown field `rect`, expected one of `parameter`, `from`, `to`, `points`", {}}));
}

TEST(ListReaders, ReadLongListsInOrderBeyondTheirReservation) {
  // Room is reserved for at most 1 MiB of records; longer lists grow while they are filled.
  constexpr std::size_t kCap = detail::kListReservationBytes / sizeof(RectSpec);
  EXPECT_EQ(detail::list_reservation<RectSpec>(3), 3u);
  EXPECT_EQ(detail::list_reservation<RectSpec>(std::size_t{1} << 40), kCap);
  EXPECT_LE(detail::list_reservation<ItemSpec>(std::size_t{1} << 40) * sizeof(ItemSpec),
            detail::kListReservationBytes);

  const std::size_t count = kCap + kCap / 2;
  Array rects;
  for (std::size_t i = 0; i < count; ++i) {
    rects.push_back(Array{"core", Array{static_cast<double>(i), 0}, Array{1, 1}});
  }
  const auto list = RectSpec::read_list(std::move(rects));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), count);
  // Reserving for the whole array would leave the capacity at exactly `count`; growing from
  // the capped reservation overshoots it.
  EXPECT_GT(list->capacity(), count);
  EXPECT_EQ(RectSpec::read_list(Array{Value(Array{"core", Array{0, 0}, Array{1, 1}})})->capacity(),
            1u);
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ((*list)[i].center_um[0], static_cast<double>(i));

  EXPECT_TRUE(ItemSpec::read_list(Array{}).value().empty());
  EXPECT_EQ(PortSpec::read_list(Table{}).error(),
            (ReadError{"invalid type: map, expected a sequence", {}}));
}

TEST(ReadError, RendersMessageAndKeyPath) {
  EXPECT_EQ((ReadError{"missing field `stack`", {}}).text(), "missing field `stack`\n");
  EXPECT_EQ((ReadError{"missing field `side`", {"port"}}).text(),
            "missing field `side`\nin `port`\n");
  EXPECT_EQ((ReadError{"m", {"boundaries", "bloch"}}).text(), "m\nin `boundaries.bloch`\n");

  const error::Error error = ReadError{"missing field `side`", {"port"}}.to_error();
  const auto* parse = error.get_if<error::Parse>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->what, "task");
  EXPECT_EQ(parse->reason, "missing field `side`\nin `port`\n");
}

}  // namespace
}  // namespace job
