// The catalogue's material builders, one file each, in the order of the list.
#pragma once

#include <string_view>

#include "material/catalogue/catalogue.h"

namespace material::catalogue::entries {

Material sio2();
Material si3n4();
Material si();
Material gaas();
Material algaas();
Material ingap();
Material inp();
Material aln();
Material algan();
Material linbo3();
Material linbo3_mgo();

// The credit line of the public refractive-index database the fixed datasets were taken from;
// their source texts append ": " and the database path.
inline constexpr std::string_view kDatabaseCredit =
    "refractiveindex.info database of optical constants (CC0 1.0), described in "
    "M. N. Polyanskiy, Sci. Data 11, 94 (2024), doi:10.1038/s41597-023-02898-2";

}  // namespace material::catalogue::entries
