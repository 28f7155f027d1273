// The catalogue's entries: the material list in its fixed order, and the fixed datasets of the
// silicon-photonics materials that other subsystems take directly.
#pragma once

#include <vector>

#include "material/catalogue/catalogue.h"
#include "material/dataset.h"

namespace material::catalogue::entries {

// Every material in its fixed order (sio2, si3n4, si, gaas, algaas, ingap, inp, aln, algan,
// linbo3, linbo3-mgo), built anew on each call and owned by the caller. Lookups use the shared
// `catalogue::table()` instead.
std::vector<Material> all();

// The fixed datasets of fused silica (1965 Sellmeier, 0.21 to 3.71 µm), LPCVD silicon nitride
// (0.31 to 5.504 µm) and crystalline silicon (293 K table, 1.2 to 14 µm). They cannot fail.
Dataset sio2_dataset();
Dataset si3n4_dataset();
Dataset si_dataset();

}  // namespace material::catalogue::entries
