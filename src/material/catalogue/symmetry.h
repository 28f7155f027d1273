// Crystal symmetry records, second-order (d) and electro-optic (r) tensors in Voigt notation, and
// the tables of which tensor positions each point group leaves independent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace material::catalogue {

// A pointer into the literature: a reference key of the material (or any other text) and where
// in that source ("Eq. (1), Table I").
struct ModelSource {
  std::string key;
  std::string detail;
};

enum class Birefringence : std::uint8_t { Negative = 0, Positive = 1 };  // Negative: n_e < n_o
enum class CrystalSystem : std::uint8_t { Amorphous = 0, Cubic = 1, Hexagonal = 2, Trigonal = 3 };

struct OpticAxis {
  std::string axis;  // "z (the c axis)"
  Birefringence sign;
};

struct Symmetry {
  std::string point_group;  // "∞∞m", "m-3m", "-43m", "6mm" or "3m"
  std::string structure;    // "amorphous", "diamond", …
  std::string note;
  std::optional<std::string> space_group;  // "F-43m (No. 216)"; none when amorphous
  std::optional<OpticAxis> optic_axis;     // uniaxial crystals only
  bool centrosymmetric;
  CrystalSystem system;
};

// D: d = χ⁽²⁾/2, 3 rows × 6 Voigt columns. R: r, 6 Voigt rows × 3 columns. Both in pm/V.
enum class TensorKind : std::uint8_t { D = 0, R = 1 };
enum class Clamping : std::uint8_t { Clamped = 0, Unclamped = 1 };

// The convention text stored with every tensor of a kind.
std::string_view convention_text(TensorKind kind);

// One measured coefficient: 1-based Voigt indices (i, l for D; i, k for R), value and optional
// uncertainty in pm/V.
struct Measurement {
  std::uint8_t row;
  std::uint8_t col;
  double value;
  std::optional<double> error;
};

// One position of a built tensor.
struct TensorEntry {
  struct Zero {};
  struct Measured {
    double value;
    std::optional<double> error;
  };
  struct Unmeasured {};
  // Repeats sign × the coefficient at (row, col) of the same table; nothing resolves it.
  struct Same {
    std::uint8_t row;
    std::uint8_t col;
    std::int8_t sign;
  };
  std::variant<Zero, Measured, Unmeasured, Same> value;
};

struct Tensor {
  std::optional<double> wavelength_um;  // none for a tensor that is zero by symmetry
  std::string conditions;               // "bulk, unclamped, 633 nm" or "zero by symmetry"
  std::string point_group;
  std::vector<std::vector<TensorEntry>> entries;  // Voigt order
  std::string convention;
  std::string note;
  std::optional<ModelSource> source;
  TensorKind kind;
  std::optional<Clamping> clamping;  // R tensors measured clamped or unclamped only
};

// A measured scalar that is no tensor element (an index, a ratio of coefficients, …).
struct Constant {
  std::optional<double> error;
  std::string symbol;  // LaTeX-marked
  std::string description;
  std::string unit;  // empty for a pure number
  std::string conditions;
  ModelSource source;
  double value;
};

namespace symmetry {

// What symmetry says of one Voigt position.
struct SymmetryElement {
  struct Zero {};
  struct Independent {};
  struct Same {
    std::uint8_t row;
    std::uint8_t col;
    std::int8_t sign;
  };
  std::variant<Zero, Independent, Same> value;

  // "Zero", "Independent" or "Same { row: 2, col: 2, sign: -1 }".
  std::string debug() const;
};

using ElementTable = std::vector<std::vector<SymmetryElement>>;

// The table of a kind for one of the five point groups the catalogue knows, compared byte for
// byte ("∞∞m", "m-3m", "-43m", "6mm", "3m"); none for any other text.
std::optional<ElementTable> build_elements(TensorKind kind, std::string_view point_group);

// The rows of a tensor of `kind` and `point_group` holding the given measurements: Zero and Same
// positions as the table says, each independent position Measured by the first measurement that
// names it, or Unmeasured. An unknown group, a position outside the table or a measurement of a
// position that is not independent is a defect of the catalogue's data and fails an invariant.
std::vector<std::vector<TensorEntry>> tensor_of(TensorKind kind, std::string_view point_group,
                                                std::span<const Measurement> measurements);

}  // namespace symmetry
}  // namespace material::catalogue
