// Refusals of the task records: each faulty task table gives one exact text, message and key
// path, found in the order the reading rules fix (entries by key bytes, then missing fields).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "job/fdfd_task.h"
#include "job/fdtd_task.h"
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
using testing::without;

enum class Task { kStructure, kModes, kFdfd, kFdtd };

// The refusal's text, or "read" when the table was read.
template <class R>
std::string outcome(Value value) {
  auto read = R::from_value(std::move(value));
  return read.ok() ? "read" : read.error().text();
}

std::string read_task(Task task, Table table) {
  switch (task) {
    case Task::kStructure:
      return outcome<StructureTask>(std::move(table));
    case Task::kModes:
      return outcome<ModesTask>(std::move(table));
    case Task::kFdfd:
      return outcome<FdfdTask>(std::move(table));
    case Task::kFdtd:
      return outcome<FdtdTask>(std::move(table));
  }
  return "no such task";
}

const std::string kModesFields =
    "one of `kind`, `stack`, `core_nm`, `bottom_oxide_um`, `wavelength_um`, `layer`, "
    "`propagation`, `x_um`, `y_um`, `z_um`, `cut_x_um`, `cut_y_um`, `step_nm`, `modes`, "
    "`modes_above`, `rect`, `circle`, `ring`, `sweep`";
const std::string kStructureFields =
    "one of `kind`, `stack`, `core_nm`, `bottom_oxide_um`, `wavelength_um`, `layer`, `x_um`, "
    "`y_um`, `z_um`, `side_y_um`, `step_nm`, `rect`, `circle`, `ring`";
const std::string kFdfdFields =
    "one of `kind`, `stack`, `core_nm`, `bottom_oxide_um`, `wavelength_um`, `layer`, "
    "`polarization`, `x_um`, `y_um`, `step_nm`, `pml_cells`, `field_um`, `rect`, `circle`, "
    "`ring`, `port`, `sweep`";
const std::string kFdtdFields =
    "one of `kind`, `stack`, `core_nm`, `bottom_oxide_um`, `wavelength_um`, `layer`, "
    "`dimensions`, `polarization`, `x_um`, `y_um`, `z_um`, `step_nm`, `courant`, `pml_cells`, "
    "`boundaries`, `spectrum`, `rect`, `circle`, `ring`, `source`, `monitor`, `stop`, `view`";
const std::string kItemFields =
    "one of `type`, `name`, `normal`, `at_um`, `direction`, `x_um`, `y_um`, `z_um`, "
    "`position_um`, `component`, `polarization`, `center_um`, `waist_um`, `focus_um`, "
    "`angle_deg`, `wavelengths_um`";

Table rect(Value size_um) {
  return Table{{"layer", "core"}, {"center_um", Array{0, 0}}, {"size_um", std::move(size_um)}};
}
Table ring() {
  return Table{{"layer", "core"}, {"center_um", Array{0, 0}}, {"radius_um", 5}, {"width_um", 0.5}};
}
Table port(double x_um) { return Table{{"x_um", x_um}, {"side", "left"}}; }
Table source() { return Table{{"type", "dipole"}}; }

struct Case {
  const char* label;
  Task task;
  Table table;
  std::string text;
};

class Refusal : public ::testing::TestWithParam<Case> {};

TEST_P(Refusal, GivesItsTextAndKeyPath) {
  const Case& c = GetParam();
  EXPECT_EQ(read_task(c.task, c.table), c.text);
}

const Case kCases[] = {
    // Order of discovery: entries in key-byte order first, then the first missing field.
    {"unknown key before missing field", Task::kModes,
     with(without(modes_table(), "stack"), "Stack", "soi"),
     "unknown field `Stack`, expected " + kModesFields + "\n"},
    {"first missing field in declaration order", Task::kModes,
     without(without(modes_table(), "layer"), "stack"), "missing field `stack`\n"},
    {"kind missing before step", Task::kFdtd, without(without(fdtd_table(), "step_nm"), "kind"),
     "missing field `kind`\n"},
    {"x_um is required in fdfd", Task::kFdfd, without(fdfd_table(), "x_um"),
     "missing field `x_um`\n"},
    {"unknown capital key sorts before kind", Task::kStructure,
     with(with(structure_table(), "kind", 1), "Zone", 1),
     "unknown field `Zone`, expected " + kStructureFields + "\n"},
    {"underscore key sorts before small letters", Task::kFdtd,
     with(with(fdtd_table(), "bottom_oxide_um", "thick"), "_note", 1),
     "unknown field `_note`, expected " + kFdtdFields + "\n"},
    {"refused kind before a later unknown key", Task::kStructure,
     with(with(structure_table(), "kind", 1), "zone", 1),
     "invalid type: integer `1`, expected a string\nin `kind`\n"},
    {"circle sorts before x_um", Task::kStructure,
     with(with(structure_table(), "x_um", 3), "circle", Table{}),
     "invalid type: map, expected a sequence\nin `circle`\n"},
    {"a field of another task kind", Task::kModes, with(modes_table(), "side_y_um", 0),
     "unknown field `side_y_um`, expected " + kModesFields + "\n"},
    {"modes fields are unknown to fdfd", Task::kFdfd, with(fdfd_table(), "propagation", "x"),
     "unknown field `propagation`, expected " + kFdfdFields + "\n"},

    // Field kinds and how a refusal names the value.
    {"float for a count", Task::kModes, with(modes_table(), "modes", 3.0),
     "invalid type: floating point `3.0`, expected usize\nin `modes`\n"},
    {"negative count", Task::kModes, with(modes_table(), "modes", -3),
     "invalid value: integer `-3`, expected usize\nin `modes`\n"},
    {"300 for a small count", Task::kFdtd, with(fdtd_table(), "dimensions", 300),
     "invalid value: integer `300`, expected u8\nin `dimensions`\n"},
    {"negative small count", Task::kFdtd, with(fdtd_table(), "dimensions", -1),
     "invalid value: integer `-1`, expected u8\nin `dimensions`\n"},
    {"float for a small count", Task::kFdtd, with(fdtd_table(), "dimensions", 2.0),
     "invalid type: floating point `2.0`, expected u8\nin `dimensions`\n"},
    {"float for pml cells", Task::kFdfd, with(fdfd_table(), "pml_cells", 20.0),
     "invalid type: floating point `20.0`, expected usize\nin `pml_cells`\n"},
    {"boolean for a text", Task::kFdfd, with(fdfd_table(), "polarization", true),
     "invalid type: boolean `true`, expected a string\nin `polarization`\n"},
    {"quoted number for a number", Task::kStructure,
     with(structure_table(), "wavelength_um", "1.55"),
     "invalid type: string \"1.55\", expected f64\nin `wavelength_um`\n"},
    {"date-time for a number is named as a string", Task::kModes,
     with(modes_table(), "wavelength_um", DateTime{"1979-05-27T07:32:00Z"}),
     "invalid type: string \"1979-05-27T07:32:00Z\", expected f64\nin `wavelength_um`\n"},
    {"date-time for a pair", Task::kFdfd, with(fdfd_table(), "y_um", DateTime{"07:32:00"}),
     "invalid type: string \"07:32:00\", expected an array of length 2\nin `y_um`\n"},
    {"string with quotes, backslash and control characters", Task::kFdtd,
     with(fdtd_table(), "courant", "say \"hi\"\\\n\t\x01"),
     "invalid type: string \"say \\\"hi\\\"\\\\\\n\\t\\u{1}\", expected f64\nin `courant`\n"},
    {"large float in plain digits", Task::kStructure, with(structure_table(), "layer", 1e21),
     "invalid type: floating point `1000000000000000000000.0`, expected a string\nin `layer`\n"},
    {"infinite float", Task::kStructure,
     with(structure_table(), "stack", -std::numeric_limits<double>::infinity()),
     "invalid type: floating point `-inf`, expected a string\nin `stack`\n"},

    // Pairs and triples: elements before length, full length when too long.
    {"pair of one", Task::kModes, with(modes_table(), "x_um", Array{1}),
     "invalid length 1, expected an array of length 2\nin `x_um`\n"},
    {"empty pair", Task::kFdtd, with(fdtd_table(), "x_um", Array{}),
     "invalid length 0, expected an array of length 2\nin `x_um`\n"},
    {"pair of three", Task::kModes, with(modes_table(), "x_um", Array{1, 2, 3}),
     "invalid length 3, expected fewer elements in array\nin `x_um`\n"},
    {"number for a pair", Task::kStructure, with(structure_table(), "x_um", 1),
     "invalid type: integer `1`, expected an array of length 2\nin `x_um`\n"},
    {"bad element before bad length", Task::kModes, with(modes_table(), "z_um", Array{0, "a", 3}),
     "invalid type: string \"a\", expected f64\nin `z_um`\n"},
    {"left-over elements are not looked at", Task::kModes,
     with(modes_table(), "z_um", Array{0, 1, "a"}),
     "invalid length 3, expected fewer elements in array\nin `z_um`\n"},
    {"triple of two", Task::kFdtd,
     with(fdtd_table(), "boundaries", Table{{"bloch", Array{0.1, 0}}}),
     "invalid length 2, expected an array of length 3\nin `boundaries.bloch`\n"},
    {"triple of four", Task::kFdtd,
     with(fdtd_table(), "boundaries", Table{{"bloch", Array{0, 0, 0, 0}}}),
     "invalid length 4, expected fewer elements in array\nin `boundaries.bloch`\n"},

    // Lists: a map where a sequence is expected, and no element index in the path.
    {"map for a list of shapes", Task::kStructure,
     with(structure_table(), "rect", rect(Array{1, 1})),
     "invalid type: map, expected a sequence\nin `rect`\n"},
    {"map for a list of ports", Task::kFdfd, with(fdfd_table(), "port", port(0)),
     "invalid type: map, expected a sequence\nin `port`\n"},
    {"text for a list of numbers", Task::kFdtd,
     with(fdtd_table(), "source", Array{with(source(), "position_um", "here")}),
     "invalid type: string \"here\", expected a sequence\nin `source.position_um`\n"},
    {"bad element of a list of numbers", Task::kFdtd,
     with(fdtd_table(), "monitor", Array{with(source(), "wavelengths_um", Array{1.5, true})}),
     "invalid type: boolean `true`, expected f64\nin `monitor.wavelengths_um`\n"},

    // Shape records.
    {"unknown key in a rectangle", Task::kModes,
     with(modes_table(), "rect", Array{with(rect(Array{1, 1}), "width", 1)}),
     "unknown field `width`, expected one of `layer`, `center_um`, `size_um`\nin `rect`\n"},
    {"integer for a rectangle size", Task::kModes, with(modes_table(), "rect", Array{rect(5)}),
     "invalid type: integer `5`, expected an array of length 2\nin `rect.size_um`\n"},
    {"short positional rectangle", Task::kStructure,
     with(structure_table(), "rect", Array{Value(Array{"core", Array{0, 0}})}),
     "invalid length 2, expected struct RectSpec with 3 elements\nin `rect`\n"},
    {"long positional rectangle", Task::kStructure,
     with(structure_table(), "rect", Array{Value(Array{"core", Array{0, 0}, Array{1, 1}, 4})}),
     "invalid length 4, expected fewer elements in array\nin `rect`\n"},
    {"number for a rectangle", Task::kFdfd, with(fdfd_table(), "rect", Array{7}),
     "invalid type: integer `7`, expected struct RectSpec\nin `rect`\n"},
    {"capitalised key in a circle", Task::kFdtd,
     with(fdtd_table(), "circle",
          Array{Table{{"Layer", "core"}, {"center_um", Array{0, 0}}, {"radius_um", 1}}}),
     "unknown field `Layer`, expected one of `layer`, `center_um`, `radius_um`\nin `circle`\n"},
    {"circle without radius", Task::kStructure,
     with(structure_table(), "circle", Array{Table{{"layer", "core"}, {"center_um", Array{0, 0}}}}),
     "missing field `radius_um`\nin `circle`\n"},
    {"empty second ring", Task::kModes, with(modes_table(), "ring", Array{ring(), Table{}, ring()}),
     "missing field `layer`\nin `ring`\n"},
    {"text for a ring centre", Task::kFdfd,
     with(fdfd_table(), "ring", Array{with(ring(), "center_um", "origin")}),
     "invalid type: string \"origin\", expected an array of length 2\nin `ring.center_um`\n"},

    // Sweeps.
    {"text for a sweep", Task::kModes, with(modes_table(), "sweep", "wavelength"),
     "invalid type: string \"wavelength\", expected struct SweepSpec\nin `sweep`\n"},
    {"positional sweep without rect", Task::kModes,
     with(modes_table(), "sweep", Array{"wavelength", 1.5, 1.6, 11}),
     "invalid length 4, expected struct SweepSpec with 5 elements\nin `sweep`\n"},
    {"positional sweep of six", Task::kModes,
     with(modes_table(), "sweep", Array{"width", 0.4, 0.6, 3, 0, 1}),
     "invalid length 6, expected fewer elements in array\nin `sweep`\n"},
    {"unknown key in a sweep", Task::kModes,
     with(modes_table(), "sweep",
          Table{{"parameter", "width"}, {"from", 0.4}, {"to", 0.6}, {"step", 0.1}}),
     "unknown field `step`, expected one of `parameter`, `from`, `to`, `points`, `rect`\n"
     "in `sweep`\n"},
    {"float for the swept rectangle", Task::kModes,
     with(modes_table(), "sweep",
          Table{{"parameter", "width"}, {"from", 0.4}, {"to", 0.6}, {"points", 3}, {"rect", 1.0}}),
     "invalid type: floating point `1.0`, expected usize\nin `sweep.rect`\n"},
    {"rect key in a wavelength sweep", Task::kFdfd, with(fdfd_table(), "sweep", Table{{"rect", 0}}),
     "unknown field `rect`, expected one of `parameter`, `from`, `to`, `points`\nin `sweep`\n"},
    {"wavelength sweep without to and points", Task::kFdfd,
     with(fdfd_table(), "sweep", Table{{"parameter", "wavelength"}, {"from", 1.5}}),
     "missing field `to`\nin `sweep`\n"},
    {"negative sweep points", Task::kFdfd,
     with(fdfd_table(), "sweep",
          Table{{"parameter", "wavelength"}, {"from", 1.5}, {"to", 1.6}, {"points", -3}}),
     "invalid value: integer `-3`, expected usize\nin `sweep.points`\n"},

    // Ports.
    {"second of three ports without side", Task::kFdfd,
     with(fdfd_table(), "port", Array{port(0), Table{{"x_um", 10}}, port(5)}),
     "missing field `side`\nin `port`\n"},
    {"port without x and side", Task::kFdfd, with(fdfd_table(), "port", Array{Table{}}),
     "missing field `x_um`\nin `port`\n"},
    {"unknown port key before missing side", Task::kFdfd,
     with(fdfd_table(), "port", Array{Table{{"x_um", 0}, {"width", 1}}}),
     "unknown field `width`, expected one of `x_um`, `side`, `y_um`\nin `port`\n"},
    {"number for a port span", Task::kFdfd,
     with(fdfd_table(), "port", Array{with(port(0), "y_um", 0.5)}),
     "invalid type: floating point `0.5`, expected an array of length 2\nin `port.y_um`\n"},
    {"positional port without its span", Task::kFdfd,
     with(fdfd_table(), "port", Array{Value(Array{2.0, "left"})}),
     "invalid length 2, expected struct PortSpec with 3 elements\nin `port`\n"},
    {"positional port of four", Task::kFdfd,
     with(fdfd_table(), "port", Array{Value(Array{2.0, "left", Array{0, 1}, 1})}),
     "invalid length 4, expected fewer elements in array\nin `port`\n"},

    // The parts of an fdtd task.
    {"text for boundaries", Task::kFdtd, with(fdtd_table(), "boundaries", "cpml"),
     "invalid type: string \"cpml\", expected struct BoundarySpec\nin `boundaries`\n"},
    {"unknown boundary axis", Task::kFdtd, with(fdtd_table(), "boundaries", Table{{"w", "pml"}}),
     "unknown field `w`, expected one of `x`, `y`, `z`, `bloch`\nin `boundaries`\n"},
    {"spectrum without points", Task::kFdtd,
     with(fdtd_table(), "spectrum", Table{{"from_um", 1.5}, {"to_um", 1.6}}),
     "missing field `points`\nin `spectrum`\n"},
    {"float spectrum points", Task::kFdtd,
     with(fdtd_table(), "spectrum", Table{{"from_um", 1.5}, {"to_um", 1.6}, {"points", 50.0}}),
     "invalid type: floating point `50.0`, expected usize\nin `spectrum.points`\n"},
    {"positional stop of one", Task::kFdtd, with(fdtd_table(), "stop", Array{"time"}),
     "invalid length 1, expected struct StopSpec with 4 elements\nin `stop`\n"},
    {"unknown view key", Task::kFdtd, with(fdtd_table(), "view", Table{{"every", 1}}),
     "unknown field `every`, expected one of `field`, `z_um`, `every_um`\nin `view`\n"},
    {"monitor without type", Task::kFdtd,
     with(fdtd_table(), "monitor", Array{source(), Table{{"name", "out"}}}),
     "missing field `type`\nin `monitor`\n"},
    {"capital Type in a monitor", Task::kFdtd,
     with(fdtd_table(), "monitor", Array{source(), Table{{"Type", "flux"}}}),
     "unknown field `Type`, expected " + kItemFields + "\nin `monitor`\n"},
    {"positional source of fifteen", Task::kFdtd,
     with(fdtd_table(), "source",
          Array{Value(Array{"dipole", "s", "x", 0, "+", Array{0, 1}, Array{0, 1}, Array{0, 1},
                            Array{0, 0}, "ez", "te", Array{0, 0}, 1, 0, 0})}),
     "invalid length 15, expected struct ItemSpec with 16 elements\nin `source`\n"},
};

INSTANTIATE_TEST_SUITE_P(TaskRecords, Refusal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.label; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(Refusal, NamesTheTaskRecordWhenItIsNoTableOrArray) {
  EXPECT_EQ(outcome<FdtdTask>(Value("fdtd")),
            "invalid type: string \"fdtd\", expected struct FdtdTask\n");
  EXPECT_EQ(outcome<StructureTask>(Value(DateTime{"2024-05-01"})),
            "invalid type: string \"2024-05-01\", expected struct StructureTask\n");
}

TEST(Refusal, NamesEveryFieldOfTheFdtdTask) {
  EXPECT_EQ(read_task(Task::kFdtd, with(fdtd_table(), "wavelength", 1.55)),
            "unknown field `wavelength`, expected " + kFdtdFields + "\n");
  EXPECT_EQ(FdtdTask::field_for_key("wavelength").error().message,
            "unknown field `wavelength`, expected " + kFdtdFields);
}

}  // namespace
}  // namespace job
