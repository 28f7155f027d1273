// Scopes: the coordinates and the checks on declared names.
#include "expr/scope.h"

#include "core/assert.h"
#include "core/text.h"
#include "expr/internal/vocabulary.h"

namespace expr {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_name_syntax(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  for (const char c : name) {
    if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

constexpr std::string_view kCoordinateNames[] = {"x", "y", "z", "t", "s", "i", "j"};

bool is_own_word(std::string_view name) {
  for (const std::string_view coordinate : kCoordinateNames) {
    if (name == coordinate) return true;
  }
  return name == "pi" || find_unit(name) != nullptr || is_function_name(name);
}

}  // namespace

Scope Scope::coordinates() {
  const Kind kinds[] = {kLength, kLength, kLength, kNumber, kLength, kNumber, kNumber};
  std::vector<ScopeEntry> entries;
  for (std::size_t k = 0; k < kCoordinates; ++k) {
    entries.push_back({std::string(kCoordinateNames[k]), kinds[k]});
  }
  return Scope(std::move(entries));
}

core::Result<std::size_t, DeclarationError> Scope::declare(std::string_view name, Kind kind) {
  // The quoted form keeps a message readable whatever bytes the name holds.
  if (!is_name_syntax(name)) {
    return DeclarationError{text::quoted_excerpt(name) +
                            " isn't a name: a letter or _ followed by letters, digits and _"};
  }
  if (is_own_word(name)) {
    return DeclarationError{
        text::quoted_excerpt(name) +
        " is the expression language's own (a function, unit, constant or coordinate)"};
  }
  if (find(name)) return DeclarationError{text::quoted_excerpt(name) + " is defined twice"};
  entries_.push_back({std::string(name), kind});
  return entries_.size() - 1;
}

std::optional<std::size_t> Scope::find(std::string_view name) const {
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    if (entries_[k].name == name) return k;
  }
  return std::nullopt;
}

void Scope::set_kind(std::size_t index, Kind kind) {
  QL_ASSERT(index < entries_.size(), "a scope entry's kind is set only for an existing entry");
  entries_[index].kind = kind;
}

}  // namespace expr
