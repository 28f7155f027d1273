// expr::Scope: the names an expression may use besides the built-in ones, with their kinds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "expr/kind.h"

namespace expr {

// Why a name cannot be declared: the message text, without a column (the caller places it).
struct DeclarationError {
  std::string message;
};

struct ScopeEntry {
  std::string name;
  Kind kind;
};

// An ordered list of entries; an entry's position is its scope index, the index that programs load
// variables by. The scopes of parameter sets start with the seven coordinates x, y, z (lengths),
// t (a number), s (a length), i and j (numbers).
class Scope {
 public:
  static constexpr std::size_t kCoordinates = 7;

  Scope() = default;
  explicit Scope(std::vector<ScopeEntry> entries) : entries_(std::move(entries)) {}
  // The seven coordinates and nothing else.
  static Scope coordinates();

  // Appends a parameter name with its kind and returns its scope index. Refuses a name that is not
  // an ASCII letter or _ followed by ASCII letters, digits and _; a word of the language (a
  // coordinate, unit, constant, form or function); and a name already in the scope.
  core::Result<std::size_t, DeclarationError> declare(std::string_view name, Kind kind);

  // The index of the first entry whose name equals `name` byte for byte.
  std::optional<std::size_t> find(std::string_view name) const;
  void set_kind(std::size_t index, Kind kind);

  const std::vector<ScopeEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const ScopeEntry& operator[](std::size_t index) const { return entries_[index]; }

 private:
  std::vector<ScopeEntry> entries_;
};

}  // namespace expr
