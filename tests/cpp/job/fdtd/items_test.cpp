// The sources and monitors of an fdtd task: the key rule, every item message, and the plans the
// items become (nodes, half-planes, windows, polarizations, faces, names).
#include "job/fdtd/items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fdtd_jobs.h"
#include "job/fdtd/plan.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;
using testing::fdtd_job;
using testing::kDipole;
using testing::outcome;
using testing::plan_of;

// An error's display text starts with its kind, so this adds the prefix that a task error carries.
// One monitor case is written without it, because a bad wavelength is reported as "invalid
// wavelength: ..." instead.
std::string task(const std::string& reason) { return "can't read task: " + reason; }

// One [[task.source]] of `lines`.
std::string source(const std::string& lines) { return "[[task.source]]\n" + lines; }
// The dipole, then one [[task.monitor]] of `lines`.
std::string monitor(const std::string& lines) { return kDipole + "[[task.monitor]]\n" + lines; }

// A 3-D task with walls along z (44 cells from 1 to 3.22 µm) and its dipole.
const std::string k3d = "dimensions = 3\nboundaries = { z = \"wall\" }\n";
// A 3-D dipole needs three coordinates: with two, the check answers "position_um must be [x, y,
// z]". The 2-D dipole would therefore be refused before a monitor's own message could show. z =
// 2.1 lies inside the 1 to 3.22 µm span.
const std::string kDipole3d =
    "[[task.source]]\ntype = \"dipole\"\nposition_um = [0.1, 0.1, 2.1]\ncomponent = \"Ez\"\n";
// The valid dipole comes first, so the job has a source and the message under test comes from the
// monitor. Monitors are counted apart from sources, so this one is still "monitor 1".
std::string monitor3d(const std::string& lines) { return kDipole3d + "[[task.monitor]]\n" + lines; }
// A job that sets no polarization is TE. Adding this line to the default dipole would fail, since
// that one drives Hz and a TM job has Ez, Hx and Hy. Each TM job here therefore brings its own
// source.
const std::string kTm = "polarization = \"tm\"\n";

// One job text, put together from two parts, and the exact answer its check must give.
struct ItemCase {
  // Shown when the comparison fails; it doesn't enter the job text.
  std::string name;
  // These lines go in before the items, because in TOML a key written after a [[task.source]]
  // header would belong to that source. A key set here also drops the base line of the same key,
  // which would otherwise appear twice.
  std::string extra;  // task lines
  // Replaces the default dipole altogether. A source case is thus source 1, unless it puts the
  // dipole in front of its own item and becomes source 2.
  std::string items;
  // Either "ok" or the whole display text. It is compared in full, so rewording a message, or
  // changing how it prints a number, means changing the case too.
  std::string expected;
};

// Accepted and refused neighbours pin each limit. On 80 cells with CPMLs of 20, a mode plane may
// lie from node 20 + 6 = 26 to node 80 - 20 - 9 = 51: 1.3 µm / 0.05 = 26 passes and 1.25 µm, node
// 25, doesn't; 2.55 µm, node 51, passes and 2.6 µm doesn't. A plane wave's box keeps two cells
// clear, nodes 22 to 58, so 1.1 to 2.9 µm passes and 2.95 µm, node 59, is refused.
TEST(FdtdItems, MessagesOfSources) {
  // Many cases also fix the order of the checks, since a job with several faults reports the first
  // one found. The mode without a normal lacks at_um too, yet the message is about the normal; the
  // dipole outside the window has no component, yet its position is reported. Moving a check in
  // the code can therefore change which message a case gets, even when no wording changes.
  const std::vector<ItemCase> cases = {
      {"unknown type", "", source("type = \"laser\"\n"),
       task("source 1: unknown type \"laser\": mode, dipole, plane_wave or beam")},
      {"key rule", "", source("type = \"mode\"\nname = \"m\"\nnormal = \"x\"\n"),
       task("source 1 (mode): a mode doesn't take name (it takes normal, at_um, direction, x_um, "
            "y_um, z_um, polarization)")},
      {"key rule, later key", "", source("type = \"dipole\"\nwaist_um = 1\nangle_deg = 3\n"),
       task("source 1 (dipole): a dipole doesn't take waist_um (it takes position_um, "
            "component)")},
      {"key rule, beam", "", source("type = \"beam\"\nwavelengths_um = [1]\n"),
       task("source 1 (beam): a beam doesn't take wavelengths_um (it takes normal, at_um, "
            "direction, center_um, waist_um, focus_um, angle_deg, polarization)")},
      {"key rule, plane wave", "", source("type = \"plane_wave\"\nnormal = \"x\"\n"),
       task("source 1 (plane_wave): a plane_wave doesn't take normal (it takes x_um, y_um, z_um, "
            "direction, polarization)")},
      // Mode sources.
      {"no normal", "", source("type = \"mode\"\n"),
       task("source 1 (mode): needs a normal, \"x\" or \"y\"")},
      {"normal z in 3-D", k3d, source("type = \"mode\"\nnormal = \"z\"\n"),
       task("source 1 (mode): unknown normal \"z\": x or y")},
      {"no at_um", "", source("type = \"mode\"\nnormal = \"x\"\n"),
       task("source 1 (mode): needs at_um, its plane")},
      {"periodic normal", "boundaries = { x = \"periodic\" }\n",
       source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\n"),
       task("source 1 (mode): a plane normal to x needs ends along it, not periodic ones")},
      {"outside", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 4.1\n"),
       task("source 1 (mode): x = 4.1 um is outside the window")},
      {"last node", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 4\n"),
       task("source 1 (mode): its plane at x = 4 um must be at least 6 cells clear of the CPML "
            "or the window's end before it (20 cells of CPML) and 9 of those after it (20)")},
      {"node 25", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 1.25\n"),
       task("source 1 (mode): its plane at x = 1.25 um must be at least 6 cells clear of the CPML "
            "or the window's end before it (20 cells of CPML) and 9 of those after it (20)")},
      {"node 26", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 1.3\n"), "ok"},
      {"node 51", "", source("type = \"mode\"\nnormal = \"y\"\nat_um = 2.55\n"), "ok"},
      {"node 52", "", source("type = \"mode\"\nnormal = \"y\"\nat_um = 2.6\n"),
       task("source 1 (mode): its plane at y = 2.6 um must be at least 6 cells clear of the CPML "
            "or the window's end before it (20 cells of CPML) and 9 of those after it (20)")},
      {"direction", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\ndirection = \"up\"\n"),
       task("source 1 (mode): unknown direction \"up\": \"+\" (towards +normal) or \"-\"")},
      {"own axis", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\nx_um = [1, 2]\n"),
       task("source 1 (mode): its plane is normal to x: give at_um, and windows along the other "
            "axes")},
      {"2-D z_um", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\nz_um = [1, 2]\n"),
       task("source 1 (mode): z_um is for a 3D job")},
      {"window reversed", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\ny_um = [3, 1]\n"),
       task("source 1 (mode)'s y_um must go from a smaller to a larger number, got [3, 1]")},
      {"window outside", "", source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\ny_um = [-1, 1]\n"),
       task("source 1 (mode): its y_um, -1 to 1, must lie inside the window")},
      {"window of 2 cells", "",
       source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\ny_um = [1.0, 1.1]\n"),
       task("source 1 (mode): its y_um, 1 to 1.1, covers fewer than 3 cells")},
      {"2-D polarization", "",
       source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\npolarization = \"te\"\n"),
       task("source 1 (mode): a 2D job's polarization is the task's; leave it out here")},
      {"3-D polarization", k3d,
       source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\npolarization = \"TE\"\n"),
       task("source 1 (mode): unknown polarization \"TE\": te or tm")},
      // Dipoles, with the label of the second source.
      {"no position", "", kDipole + source("type = \"dipole\"\n"),
       task("source 2 (dipole): needs position_um")},
      {"position count", k3d, source("type = \"dipole\"\nposition_um = [1, 1]\n"),
       task("source 1 (dipole): position_um must be [x, y, z]")},
      {"2-D position count", "", source("type = \"dipole\"\nposition_um = [1, 1, 2]\n"),
       task("source 1 (dipole): position_um must be [x, y]")},
      {"position outside", "", source("type = \"dipole\"\nposition_um = [1, 4.01]\n"),
       task("source 1 (dipole): its y = 4.01 um is outside the window")},
      {"position NaN", "", source("type = \"dipole\"\nposition_um = [nan, 1]\n"),
       task("source 1 (dipole): its x = NaN um is outside the window")},
      {"no component", "", source("type = \"dipole\"\nposition_um = [1, 1]\n"),
       task("source 1 (dipole): needs a component, e.g. \"Ez\"")},
      {"component case", "",
       source("type = \"dipole\"\nposition_um = [1, 1]\ncomponent = \"hz\"\n"),
       task("source 1 (dipole): unknown component \"hz\": Ex, Ey, Ez, Hx, Hy or Hz")},
      {"TE component", "", source("type = \"dipole\"\nposition_um = [1, 1]\ncomponent = \"Ez\"\n"),
       task("source 1 (dipole): Ez isn't one of a 2D TE job's components (Ex, Ey, Hz)")},
      {"TM component", kTm, source("type = \"dipole\"\nposition_um = [1, 1]\ncomponent = \"Ex\"\n"),
       task("source 1 (dipole): Ex isn't one of a 2D TM job's components (Ez, Hx, Hy)")},
      {"3-D component", k3d,
       source("type = \"dipole\"\nposition_um = [1, 1, 2.1]\ncomponent = \"Ex\"\n"), "ok"},
      // Plane waves.
      {"no direction", "", source("type = \"plane_wave\"\n"),
       task("source 1 (plane_wave): needs a direction, e.g. \"+x\"")},
      {"2-D direction z", "", source("type = \"plane_wave\"\ndirection = \"+z\"\n"),
       task("source 1 (plane_wave): unknown direction \"+z\": +x, -x, +y or -y")},
      {"3-D direction", k3d, source("type = \"plane_wave\"\ndirection = \"x+\"\n"),
       task("source 1 (plane_wave): unknown direction \"x+\": +x, -x, +y or -y, +z or -z")},
      {"2-D box z", "",
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.2, 2.8]\n"
              "y_um = [1.2, 2.8]\nz_um = [2, 2.2]\n"),
       task("source 1 (plane_wave): z_um is for a 3D job")},
      {"box x missing", "", source("type = \"plane_wave\"\ndirection = \"+x\"\ny_um = [1.2, 2]\n"),
       task("source 1 (plane_wave): needs its box's x_um, the total field inside")},
      {"box reversed", "", source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [3, 1]\n"),
       task("source 1 (plane_wave)'s x_um must go from a smaller to a larger number, got [3, 1]")},
      {"box in the CPML", "",
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.0, 2]\ny_um = [1.2, 2]\n"),
       task("source 1 (plane_wave): its box's x_um, 1 to 2, must be clear of the CPMLs (20 and "
            "20 cells) by two cells")},
      {"box up to its limit", "",
       source("type = \"plane_wave\"\ndirection = \"-y\"\nx_um = [1.1, 2.9]\ny_um = [1.1, 2.9]\n"),
       "ok"},
      {"box one node further", "",
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.1, 2.95]\ny_um = [1.1, 2]\n"),
       task("source 1 (plane_wave): its box's x_um, 1.1 to 2.95, must be clear of the CPMLs (20 "
            "and 20 cells) by two cells")},
      // Along a periodic axis the box is the window's whole width, to the nearest node, and the
      // wave can't run along it; the refusals speak of the job's µm and words, not of CPMLs.
      {"periodic box inside the window", "boundaries = { x = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+y\"\nx_um = [0.1, 3.9]\ny_um = [1.2, 2]\n"),
       task("source 1 (plane_wave): along the periodic x its box's x_um, 0.1 to 3.9, must be the "
            "window's, 0 to 4")},
      {"periodic box a node short", "boundaries = { x = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+y\"\nx_um = [0, 3.95]\ny_um = [1.2, 2]\n"),
       task("source 1 (plane_wave): along the periodic x its box's x_um, 0 to 3.95, must be the "
            "window's, 0 to 4")},
      {"periodic box whole", "boundaries = { x = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+y\"\nx_um = [0, 4]\ny_um = [1.2, 2]\n"), "ok"},
      {"periodic box to the nearest node", "boundaries = { x = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+y\"\nx_um = [0.02, 3.98]\n"
              "y_um = [1.2, 2]\n"),
       "ok"},
      {"periodic box outside the window", "boundaries = { x = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+y\"\nx_um = [-1, 4]\ny_um = [1.2, 2]\n"),
       task("source 1 (plane_wave): x = -1 um is outside the window")},
      {"direction along the periodic axis", "boundaries = { y = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"-y\"\nx_um = [1.2, 2.8]\ny_um = [0, 4]\n"),
       task("source 1 (plane_wave): its direction \"-y\" runs along y, which is periodic: a plane "
            "wave runs along an axis with ends, across the periodic ones")},
      {"direction along, before the box", "boundaries = { x = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+x\"\n"),
       task("source 1 (plane_wave): its direction \"+x\" runs along x, which is periodic: a plane "
            "wave runs along an axis with ends, across the periodic ones")},
      {"3-D periodic z, the default window", "dimensions = 3\nboundaries = { z = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.2, 2.8]\ny_um = [1.2, 2.8]\n"
              "z_um = [1.5, 2.5]\npolarization = \"y\"\n"),
       task("source 1 (plane_wave): along the periodic z its box's z_um, 1.5 to 2.5, must be the "
            "window's, 1 to 3.22")},
      {"3-D direction z, periodic z", "dimensions = 3\nboundaries = { z = \"periodic\" }\n",
       source("type = \"plane_wave\"\ndirection = \"-z\"\n"),
       task("source 1 (plane_wave): its direction \"-z\" runs along z, which is periodic: a plane "
            "wave runs along an axis with ends, across the periodic ones")},
      {"3-D +z between periodic x and y",
       "dimensions = 3\nboundaries = { x = \"periodic\", y = \"periodic\", z = \"wall\" }\n",
       source("type = \"plane_wave\"\ndirection = \"+z\"\nx_um = [0, 4]\ny_um = [0, 4]\n"
              "z_um = [1.2, 3]\npolarization = \"x\"\n"),
       "ok"},
      {"3-D no polarization", k3d,
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.2, 2.8]\ny_um = [1.2, 2.8]\n"
              "z_um = [2, 2.2]\n"),
       task("source 1 (plane_wave): needs a polarization, E's direction: x, y or z")},
      {"3-D polarization along", k3d,
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.2, 2.8]\ny_um = [1.2, 2.8]\n"
              "z_um = [2, 2.2]\npolarization = \"x\"\n"),
       task("source 1 (plane_wave): its polarization, E's direction, must be x, y or z across its "
            "direction, got \"x\"")},
      {"2-D plane wave polarization", "",
       source("type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.2, 2.8]\ny_um = [1.2, 2.8]\n"
              "polarization = \"y\"\n"),
       task("source 1 (plane_wave): a 2D job's polarization is the task's; leave it out here")},
      // Beams.
      {"beam normal z", k3d, source("type = \"beam\"\nnormal = \"z\"\n"),
       task("source 1 (beam): unknown normal \"z\": x or y")},
      {"beam centre", "", source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\n"),
       task("source 1 (beam): center_um must be where the beam crosses its plane: [y]")},
      {"3-D beam centre", k3d,
       source("type = \"beam\"\nnormal = \"y\"\nat_um = 2\ncenter_um = [2]\n"),
       task("source 1 (beam): center_um must be where the beam crosses its plane: [x] and z")},
      {"waist", "", source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [2]\n"),
       task("source 1 (beam): needs waist_um")},
      {"angle 90", "",
       source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [2]\nwaist_um = 1\n"
              "angle_deg = 90\n"),
       task("source 1 (beam): angle_deg must be between -90 and 90, got 90")},
      {"angle -90", "",
       source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [2]\nwaist_um = 1\n"
              "angle_deg = -90\n"),
       task("source 1 (beam): angle_deg must be between -90 and 90, got -90")},
      {"angle 89.9", "",
       source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [2]\nwaist_um = 1\n"
              "angle_deg = 89.9\n"),
       "ok"},
      {"beam polarization", k3d,
       source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [2, 2.1]\nwaist_um = 1\n"
              "polarization = \"te\"\n"),
       task("source 1 (beam): unknown polarization \"te\": s (E across the plane of incidence) "
            "or p")},
      {"2-D beam polarization", "",
       source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [2]\nwaist_um = 1\n"
              "polarization = \"s\"\n"),
       task("source 1 (beam): a 2D job's polarization is the task's; leave it out here")},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists each case
  // that differs.
  for (const ItemCase& c : cases) {
    // The text must parse as a job before it is checked. A case that doesn't parse fails inside
    // load, which then hands an empty Job to the check, so the mismatch reported here would be a
    // second, misleading failure.
    EXPECT_EQ(outcome(fdtd_job(c.extra, c.items)), c.expected) << c.name;
  }
}

// The source in each job is valid, so the first error must come from the monitor. Flux planes and
// windows are placed on half-planes: a window from 1.5 to 1.52 µm is 30 to 30.4 steps, both ends
// fall on half-plane 30, and it covers less than a cell. A flux plane at 0.5 µm is at step 10,
// inside the 20 cells of CPML.
TEST(FdtdItems, MessagesOfMonitors) {
  // The messages differ by dimension as well as by type: a flux plane may be normal to z in 3-D
  // but not in 2-D, while a mode plane is refused it even in 3-D. Wavelengths needn't be in order,
  // as the accepted pair 1.63 and 1.48 shows. The bad wavelength's message carries no monitor
  // label.
  const std::vector<ItemCase> cases = {
      {"unknown type", "", monitor("type = \"Flux\"\n"),
       task("monitor 1: unknown type \"Flux\": mode, flux, flux_box, field or resonance")},
      {"key rule", "", monitor("type = \"field\"\ndirection = \"+\"\n"),
       task("monitor 1 (field): a field doesn't take direction (it takes name, wavelengths_um)")},
      {"mode normal z", k3d, monitor3d("type = \"mode\"\nnormal = \"z\"\nat_um = 2.1\n"),
       task("monitor 1 (mode): unknown normal \"z\": x or y")},
      {"mode no at_um", "", monitor("type = \"mode\"\nnormal = \"x\"\n"),
       task("monitor 1 (mode): needs at_um, its plane")},
      {"flux normal z", k3d, monitor3d("type = \"flux\"\nnormal = \"z\"\nat_um = 2.1\n"), "ok"},
      {"2-D flux normal z", "", monitor("type = \"flux\"\nnormal = \"z\"\nat_um = 2.1\n"),
       task("monitor 1 (flux): unknown normal \"z\": x or y")},
      {"3-D flux normal w", k3d, monitor3d("type = \"flux\"\nnormal = \"w\"\n"),
       task("monitor 1 (flux): unknown normal \"w\": x or y or z")},
      {"flux in the CPML", "", monitor("type = \"flux\"\nnormal = \"x\"\nat_um = 0.5\n"),
       task("monitor 1 (flux): x = 0.5 um is outside the window or inside its CPMLs (20 and 20 "
            "cells)")},
      {"flux own axis", "", monitor("type = \"flux\"\nnormal = \"x\"\nat_um = 2\nx_um = [1, 2]\n"),
       task("monitor 1 (flux): give at_um, and windows along the plane's other axes (x or y: z "
            "is for a 3D job)")},
      {"2-D flux z_um", "", monitor("type = \"flux\"\nnormal = \"x\"\nat_um = 2\nz_um = [1, 2]\n"),
       task("monitor 1 (flux): give at_um, and windows along the plane's other axes (x or y: z "
            "is for a 3D job)")},
      {"3-D flux own axis", k3d,
       monitor3d("type = \"flux\"\nnormal = \"y\"\nat_um = 2\ny_um = [1, 2]\n"),
       task("monitor 1 (flux): give at_um, and windows along the plane's other axes")},
      {"flux window of no cell", "",
       monitor("type = \"flux\"\nnormal = \"x\"\nat_um = 2\ny_um = [1.5, 1.52]\n"),
       task("monitor 1 (flux): its y_um covers less than a cell")},
      {"box missing y", "", monitor("type = \"flux_box\"\nx_um = [1.5, 2.5]\n"),
       task("monitor 1 (flux_box): needs its box's y_um")},
      {"2-D box z", "",
       monitor("type = \"flux_box\"\nx_um = [1.5, 2.5]\ny_um = [1.5, 2.5]\nz_um = [1.5, 2.5]\n"),
       task("monitor 1 (flux_box): z_um is for a 3D job")},
      {"box reversed", "", monitor("type = \"flux_box\"\nx_um = [2.5, 1.5]\n"),
       task("monitor 1 (flux_box)'s x_um must go from a smaller to a larger number, got [2.5, "
            "1.5]")},
      {"field count", "", monitor("type = \"field\"\nwavelengths_um = []\n"),
       task("monitor 1 (field): wavelengths_um must hold 1 to 20 wavelengths")},
      {"21 wavelengths", "",
       monitor("type = \"field\"\nwavelengths_um = [1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, "
               "1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, 1.55, "
               "1.55]\n"),
       task("monitor 1 (field): wavelengths_um must hold 1 to 20 wavelengths")},
      {"field wavelength", "", monitor("type = \"field\"\nwavelengths_um = [1.55, -1]\n"),
       "invalid wavelength: must be positive and finite, got -1 um"},
      // The band is 1/(f0 ± bandwidth): 1.4762 to 1.6316 µm for the bare 1.55 µm pulse.
      {"just inside the band", "", monitor("type = \"field\"\nwavelengths_um = [1.63, 1.48]\n"),
       "ok"},
      {"outside the band", "", monitor("type = \"field\"\nwavelengths_um = [1.55, 1.7]\n"),
       task("monitor 1 (field): 1.7 um is outside the pulse's band, 1.4762 to 1.6316 um")},
      {"resonance Hz in TM", kTm,
       "[[task.source]]\ntype = \"dipole\"\nposition_um = [1, 1]\ncomponent = \"Ez\"\n"
       "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2, 2]\ncomponent = \"Hz\"\n",
       task("monitor 1 (resonance): Hz isn't one of a 2D TM job's components (Ez, Hx, Hy)")},
      {"resonance component", "",
       monitor("type = \"resonance\"\nposition_um = [2, 2]\ncomponent = \"E\"\n"),
       task("monitor 1 (resonance): unknown component \"E\": Ex, Ey, Ez, Hx, Hy or Hz")},
      {"resonance position", "", monitor("type = \"resonance\"\n"),
       task("monitor 1 (resonance): needs position_um")},
  };
  for (const ItemCase& c : cases) {
    // As for the sources, the comparison covers the label and the number as well as the reason, so
    // a monitor numbered or named wrongly fails here too.
    EXPECT_EQ(outcome(fdtd_job(c.extra, c.items)), c.expected) << c.name;
  }
}

// Each plan comes from a job that must prepare. If one doesn't, plan_of records the failure and
// throws, which ends the test before an empty plan is read. Positions become node indices by
// dividing by the 0.05 µm step, counted from the window's low end.
TEST(FdtdItems, SourcePlans) {
  // A TE plane wave along +x carries E along y; a TM one along z. Boxes are node indices and the
  // 2-D box spans the one cell along z.
  for (const bool te : {true, false}) {
    // The plan is kept in a local because the pointers taken below point into it.
    const Plan plan = plan_of(fdtd_job(te ? "" : kTm, source("type = \"plane_wave\"\n"
                                                             "direction = \"+x\"\n"
                                                             "x_um = [1.2, 2.8]\n"
                                                             "y_um = [1.5, 2.5]\n")));
    // get_if gives null when the source became another kind, so the assertion after it must come
    // before the first use of the pointer.
    const auto* wave = std::get_if<SourcePlan::PlaneWave>(&plan.sources[0].item);
    ASSERT_NE(wave, nullptr);
    // 1.2 / 0.05 = 24 and 1.5 / 0.05 = 30.
    EXPECT_EQ(wave->low, (std::array<std::uint64_t, 3>{24, 30, 0}));
    // 2.8 / 0.05 = 56 and 2.5 / 0.05 = 50. The high corner is a node as well, so a box one cell
    // thick along z ends at 1, not 0.
    EXPECT_EQ(wave->high, (std::array<std::uint64_t, 3>{56, 50, 1}));
    // The direction is a unit step in whole numbers, its sign taken from the "+" or "-" in the
    // text.
    EXPECT_EQ(wave->direction, (std::array<std::int64_t, 3>{1, 0, 0}));
    // TE has H along z, which leaves E in the plane and across the direction: y for a wave along
    // x. TM has E itself along z.
    EXPECT_EQ(wave->polarization,
              te ? (std::array<double, 3>{0, 1, 0}) : (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(wave->eps, 1.0);
    // The waveform wraps a variant; this reaches the pulse inside it, and is null if the waveform
    // is of another kind.
    const auto* pulse = std::get_if<::fdtd::sources::Gaussian>(&wave->waveform.variant());
    ASSERT_NE(pulse, nullptr);
    // An exact comparison: the wave must carry the plan's own carrier, not a frequency worked out
    // again with its own rounding.
    EXPECT_EQ(pulse->frequency, plan.carrier);
  }
  // A TE wave along -y carries E along x.
  const Plan down = plan_of(fdtd_job("", source("type = \"plane_wave\"\ndirection = \"-y\"\n"
                                                "x_um = [1.2, 2.8]\ny_um = [1.5, 2.5]\n")));
  // std::get throws if the source is of another kind, so a wrong plan ends the test here. The
  // reference lives as long as the plan it points into.
  const auto& wave = std::get<SourcePlan::PlaneWave>(down.sources[0].item);
  EXPECT_EQ(wave.direction, (std::array<std::int64_t, 3>{0, -1, 0}));
  // E points along +x although the wave runs along -y: the minus sign is in the direction alone.
  EXPECT_EQ(wave.polarization, (std::array<double, 3>{1, 0, 0}));
  // Between periodic sides in y, a box given to the nearest node of the window's ends spans the
  // whole axis, nodes 0 to ny, as the engine asks.
  const Plan periodic = plan_of(fdtd_job(
      "boundaries = { y = \"periodic\" }\n",
      source(
          "type = \"plane_wave\"\ndirection = \"+x\"\nx_um = [1.2, 2.8]\ny_um = [0.02, 3.98]\n")));
  const auto& across = std::get<SourcePlan::PlaneWave>(periodic.sources[0].item);
  // 0.02 / 0.05 = 0.4 rounds to node 0. The two-cell clearance doesn't apply along y, which is
  // periodic and has no CPML, while x still keeps it with node 24.
  EXPECT_EQ(across.low, (std::array<std::uint64_t, 3>{24, 0, 0}));
  // 3.98 / 0.05 = 79.6 rounds to node 80, the window's far end. At 3.95 µm the box would end at
  // node 79 and be refused.
  EXPECT_EQ(across.high, (std::array<std::uint64_t, 3>{56, 80, 1}));

  // A mode source: node, windows in cyclic order (y, z), direction, polarization.
  const Plan mode =
      plan_of(fdtd_job(k3d, source("type = \"mode\"\nnormal = \"x\"\nat_um = 2\ndirection = \"-\"\n"
                                   "y_um = [1.5, 2.5]\npolarization = \"tm\"\n")));
  const auto& m = std::get<SourcePlan::Mode>(mode.sources[0].item);
  // 2 / 0.05 = 40.
  EXPECT_EQ(m.plane, 40U);
  EXPECT_EQ(m.normal, Axis::X);
  // "-" becomes backward; the beam below gives no direction and becomes forward.
  EXPECT_EQ(m.direction, ::fdtd::sources::Direction::kBackward);
  // In 3-D the source names its own polarization, here "tm"; in 2-D that key is refused and the
  // task's is used.
  EXPECT_FALSE(m.te);
  // The axis after x in cyclic order is y, so y_um comes first: 1.5 / 0.05 = 30 and 2.5 / 0.05 =
  // 50.
  EXPECT_EQ(m.windows[0], (NodeRange{30, 50}));
  // No z_um is given, so the window covers all 44 cells of the z axis.
  EXPECT_EQ(m.windows[1], (NodeRange{0, 44}));

  // A 3-D beam normal to y: centre stored as (z, x), tilt towards x, angle in radians.
  const Plan beam3 = plan_of(fdtd_job(
      k3d, source("type = \"beam\"\nnormal = \"y\"\nat_um = 2\ncenter_um = [1.5, 2.1]\n"
                  "waist_um = 0.7\nfocus_um = 1.5\nangle_deg = 30\npolarization = \"p\"\n")));
  const auto& b = std::get<SourcePlan::Beam>(beam3.sources[0].item);
  EXPECT_EQ(b.axis, Axis::Y);
  EXPECT_EQ(b.plane, 40U);
  EXPECT_EQ(b.direction, ::fdtd::sources::Direction::kForward);
  // The job gives the centre as [x, z]; the plan keeps the cyclic order after y, which is z then
  // x, so the two numbers swap places. They stay in µm and aren't moved to nodes.
  EXPECT_EQ(b.centre, (std::array<double, 2>{2.1, 1.5}));
  EXPECT_EQ(b.waist, 0.7);
  EXPECT_EQ(b.focus, 1.5);
  // The beam tilts towards the in-plane axis that its plane contains: x for a plane normal to y,
  // and y for the 2-D beam normal to x.
  EXPECT_EQ(b.tilt, Axis::X);
  // 30 degrees times pi / 180 is pi / 6. The conversion may round, hence the comparison to within
  // a few units in the last place.
  EXPECT_DOUBLE_EQ(b.angle, std::numbers::pi / 6);
  // "p" puts E in the plane of incidence, "s" across it.
  EXPECT_EQ(b.polarization, ::fdtd::sources::BeamPolarization::kParallel);
  // In 2-D: centre (across, middle of the one cell), polarization from the task.
  for (const bool te : {true, false}) {
    const Plan beam2 = plan_of(fdtd_job(
        te ? "" : kTm,
        source("type = \"beam\"\nnormal = \"x\"\nat_um = 2\ncenter_um = [1.5]\nwaist_um = 1\n")));
    const auto& b2 = std::get<SourcePlan::Beam>(beam2.sources[0].item);
    EXPECT_EQ(b2.centre[0], 1.5);
    // 2.11 is halfway between 1 and 3.22 µm, the z span that the 3-D jobs use.
    EXPECT_DOUBLE_EQ(b2.centre[1], 2.11);
    EXPECT_EQ(b2.tilt, Axis::Y);
    // focus_um and angle_deg are optional: left out, both are zero.
    EXPECT_EQ(b2.focus, 0.0);
    EXPECT_EQ(b2.angle, 0.0);
    // The plane of incidence is the xy plane. TE's E lies in it, so the beam is parallel; TM's E
    // is along z, across it, so the beam is perpendicular.
    EXPECT_EQ(b2.polarization, te ? ::fdtd::sources::BeamPolarization::kParallel
                                  : ::fdtd::sources::BeamPolarization::kPerpendicular);
  }

  // A dipole carries the pulse, unit amplitude, and its 2-D z in the middle of the one cell.
  const Plan dipole = plan_of(fdtd_job(kTm, source("type = \"dipole\"\nposition_um = [1, 2]\n"
                                                   "component = \"Hy\"\n")));
  const auto& d = std::get<SourcePlan::Dipole>(dipole.sources[0].item);
  // The text "Hy" splits into a field, H, and an axis, y.
  EXPECT_EQ(d.field, Field::H);
  EXPECT_EQ(d.component, Axis::Y);
  EXPECT_EQ(d.position[0], 1.0);
  // The job gives two coordinates and the plan holds three, so z is filled in with the same 2.11
  // µm as the beam's centre.
  EXPECT_DOUBLE_EQ(d.position[2], 2.11);
  EXPECT_EQ(d.amplitude, (std::complex<double>{1, 0}));
  // A TM job is viewed through Ez, its field out of the plane, even though this dipole drives Hy.
  EXPECT_EQ(view_quantity_text(dipole.view), "Ez");
}

// One TM job holds six monitors, so their numbering, default names and default values are tested
// together.
TEST(FdtdItems, MonitorPlans) {
  // The order matters: the indices 0 to 5 below and the numbers in the default names follow it, so
  // a monitor put in the middle shifts both.
  const std::string monitors =
      "[[task.monitor]]\ntype = \"mode\"\nnormal = \"y\"\nat_um = 2\n"
      "[[task.monitor]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 2\ny_um = [1.5, 2.5]\n"
      "[[task.monitor]]\ntype = \"flux_box\"\nx_um = [1.51, 2.49]\ny_um = [1.21, 2.79]\n"
      "[[task.monitor]]\ntype = \"field\"\nname = \"mode 1\"\n"
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 2.02\ny_um = [1.5, 2.5]\n"
      "name = \"through\"\n"
      "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2.02, 1.99]\n";
  // The source is spelled out because the default dipole's Hz isn't a component of a TM job.
  const Plan plan = plan_of(fdtd_job(kTm,
                                     "[[task.source]]\ntype = \"dipole\"\n"
                                     "position_um = [1, 1]\ncomponent = \"Ez\"\n" +
                                         monitors));
  // An assertion, since the checks below index up to monitors[5] and would read past the end of a
  // shorter list.
  ASSERT_EQ(plan.monitors.size(), 6U);
  std::vector<std::optional<std::string_view>> names;
  for (const MonitorPlan& m : plan.monitors) names.push_back(m.name());
  // A default name takes the monitor's place among all the monitors, not among those of its type:
  // the only flux box is "flux box 3" and the resonance is "resonance 6". The field monitor's
  // given name equals the first monitor's default name, and that doesn't clash because a field
  // keeps no name.
  EXPECT_EQ(names, (std::vector<std::optional<std::string_view>>{
                       "mode 1", "mode 2", "flux box 3", std::nullopt, "through", "resonance 6"}));

  const auto& mode = std::get<MonitorPlan::Mode>(plan.monitors[0].item);
  EXPECT_EQ(mode.plane, 40U);
  EXPECT_EQ(mode.normal, Axis::Y);
  // The monitor gives no polarization, so it follows the task's TM.
  EXPECT_FALSE(mode.te);
  // Normal y: windows along z (the one cell) then x (the whole axis).
  EXPECT_EQ(mode.windows[0], (NodeRange{0, 1}));
  // No x_um is given, so the window runs over all 80 cells.
  EXPECT_EQ(mode.windows[1], (NodeRange{0, 80}));

  // A 2-D box: x low, x high, y low, y high; windows along the in-plane axis only.
  const auto& box = std::get<MonitorPlan::FluxBox>(plan.monitors[2].item);
  using W = HalfPlanes;
  // 1.51 / 0.05 = 30.2 and 2.49 / 0.05 = 49.8 give half-planes 30 and 49; 1.21 and 2.79 µm, at
  // 24.2 and 55.8 steps, give 24 and 55. The low faces weigh -1 because flux along +normal enters
  // the box there, so the weighted sum is the flux going out. Windows stand in cyclic order after
  // the normal: (y, z) for x faces and (z, x) for y faces, which is why the empty z slot changes
  // sides.
  const std::vector<FluxFace> faces = {
      {Axis::X, 30, {W{24, 55}, std::nullopt}, -1.0},
      {Axis::X, 49, {W{24, 55}, std::nullopt}, 1.0},
      {Axis::Y, 24, {std::nullopt, W{30, 49}}, -1.0},
      {Axis::Y, 55, {std::nullopt, W{30, 49}}, 1.0},
  };
  // The comparison covers the faces' order as well as their contents.
  EXPECT_EQ(box.faces, faces);

  // The field monitor without wavelengths records the task's; its name is dropped.
  const auto& field = std::get<MonitorPlan::Field>(plan.monitors[3].item);
  // 1.55 µm comes from the task's wavelength_um.
  EXPECT_EQ(field.wavelengths_um, std::vector<double>{1.55});

  // A flux plane at 2.02 lies between nodes 40 and 41; 2.5 rounds to the half-plane 50.
  const auto& flux = std::get<MonitorPlan::Flux>(plan.monitors[4].item);
  // 2.02 / 0.05 = 40.4.
  EXPECT_EQ(flux.half_plane, 40U);
  EXPECT_EQ(flux.windows[0], (W{30, 50}));
  // The second window of a plane normal to x is along z, which has no extent to choose in a 2-D
  // job, so it is left empty.
  EXPECT_FALSE(flux.windows[1].has_value());

  // A TM resonance probes Ez in the cell holding the point.
  const auto& resonance = std::get<MonitorPlan::Resonance>(plan.monitors[5].item);
  // The job names no component here; Ez is the default for TM.
  EXPECT_EQ(resonance.field, Field::E);
  EXPECT_EQ(resonance.component, Axis::Z);
  // 2.02 / 0.05 = 40.4 is in cell 40, and 1.99 / 0.05 = 39.8 is in cell 39. Rounding to the
  // nearest would give 40 for both.
  EXPECT_EQ(resonance.cell, (std::array<std::uint64_t, 3>{40, 39, 0}));
  // The position is kept as the job gave it, with two coordinates, beside the cell it falls in.
  EXPECT_EQ(resonance.position_um, (std::vector<double>{2.02, 1.99}));

  // A 3-D box has six faces, z last, each with windows along both other axes.
  const Plan three = plan_of(
      fdtd_job(k3d, monitor3d("type = \"flux_box\"\nx_um = [1.51, 2.49]\ny_um = [1.21, 2.79]\n"
                              "z_um = [1.8, 2.4]\n")));
  const auto& box3 = std::get<MonitorPlan::FluxBox>(three.monitors[0].item);
  // An assertion, because faces[4] is read next.
  ASSERT_EQ(box3.faces.size(), 6U);
  // Each axis adds a low face and then a high one, so indices 0 to 3 belong to x and y, and index
  // 4 is the low z face.
  EXPECT_EQ(box3.faces[4].normal, Axis::Z);
  EXPECT_EQ(box3.faces[4].weight, -1.0);
  // After z the cyclic order is x then y, so the x window, 30 to 49, comes first.
  EXPECT_EQ(box3.faces[4].windows, (std::array<std::optional<W>, 2>{W{30, 49}, W{24, 55}}));
  EXPECT_EQ(box3.faces[0].windows[0], (W{24, 55}));
  // The z slot that a 2-D box leaves empty must be filled in 3-D.
  ASSERT_TRUE(box3.faces[0].windows[1].has_value());
}

// Cells and nodes treat the same coordinate differently: a point belongs to the cell that contains
// it, while a plane goes to the nearest node. Points outside are pulled into the grid for cells,
// but refused for nodes.
TEST(FdtdItems, PointsAndCells) {
  const Plan plan = plan_of(fdtd_job());
  // Cells are floored and held inside the grid; the far edge belongs to the last cell.
  EXPECT_EQ(cell_of_point(plan, {0, 0, 0}), (std::array<std::uint64_t, 3>{0, 0, 0}));
  // x = 4 is 80 steps, one past the last cell, so it is held at 79; y = -1 is held at 0, and z = 9
  // at the single cell 0.
  EXPECT_EQ(cell_of_point(plan, {4, -1, 9}), (std::array<std::uint64_t, 3>{79, 0, 0}));
  // 0.0999 / 0.05 = 1.998 is in cell 1 and 0.1001 / 0.05 = 2.002 is in cell 2, although both are
  // nearest to node 2.
  EXPECT_EQ(cell_of_point(plan, {0.0999, 0.1001, 2.1}), (std::array<std::uint64_t, 3>{1, 2, 0}));
  // Nodes round halves away from zero.
  EXPECT_EQ(node_at(plan, Axis::X, 0.025, "s").value(), 1U);
  // 80 cells have 81 nodes, so the window's far end is a valid node even though no cell has that
  // index.
  EXPECT_EQ(node_at(plan, Axis::X, 4.0, "s").value(), 80U);
  // -0.03 / 0.05 = -0.6, which is nearest to node -1, outside the grid.
  EXPECT_FALSE(node_at(plan, Axis::X, -0.03, "s").ok());
  // NaN makes ordered comparisons false, so a range test that looks for "too small or too large"
  // would let it through; it has to be refused before it is turned into an index.
  EXPECT_FALSE(node_at(plan, Axis::X, std::nan(""), "s").ok());
}

}  // namespace
}  // namespace job::fdtd
