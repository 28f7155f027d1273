// The generic JSON value and its compact text.
#include "json/value.h"

#include <algorithm>
#include <utility>

#include "json/writer.h"

namespace json {
namespace {

bool name_less(const Member& a, const Member& b) { return a.name < b.name; }

}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(std::vector<Member>(members.begin(), members.end())) {}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  // Readers hand over members in text order, usually already sorted: check before sorting.
  if (std::is_sorted(members_.begin(), members_.end(), name_less) &&
      std::adjacent_find(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
        return a.name == b.name;
      }) == members_.end()) {
    return;
  }
  std::stable_sort(members_.begin(), members_.end(), name_less);
  // Of equal names keep the last one written: move it onto the first of its run.
  auto out = members_.begin();
  for (auto run = members_.begin(); run != members_.end();) {
    auto last = run;
    while (last + 1 != members_.end() && (last + 1)->name == run->name) ++last;
    if (out != last) *out = std::move(*last);
    ++out;
    run = last + 1;
  }
  members_.erase(out, members_.end());
}

void Object::set(std::string name, Value value) {
  auto at = std::lower_bound(members_.begin(), members_.end(), name,
                             [](const Member& m, const std::string& n) { return m.name < n; });
  if (at != members_.end() && at->name == name) {
    at->value = std::move(value);
  } else {
    members_.insert(at, Member{std::move(name), std::move(value)});
  }
}

const Value* Object::find(std::string_view name) const {
  auto at = std::lower_bound(members_.begin(), members_.end(), name,
                             [](const Member& m, std::string_view n) { return m.name < n; });
  return at != members_.end() && at->name == name ? &at->value : nullptr;
}

Value* Object::find(std::string_view name) {
  return const_cast<Value*>(std::as_const(*this).find(name));
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Type Value::type() const {
  switch (state_.index()) {
    case 0:
      return Type::kNull;
    case 1:
      return Type::kBool;
    case 2:
    case 3:
      return Type::kInteger;
    case 4:
      return Type::kDouble;
    case 5:
      return Type::kString;
    case 6:
      return Type::kArray;
    default:
      return Type::kObject;
  }
}

std::optional<std::int64_t> Value::as_int64() const {
  if (const auto* v = std::get_if<std::int64_t>(&state_)) return *v;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint64() const {
  if (const auto* v = std::get_if<std::int64_t>(&state_); v != nullptr && *v >= 0) {
    return static_cast<std::uint64_t>(*v);
  }
  if (const auto* v = std::get_if<std::uint64_t>(&state_)) return *v;
  return std::nullopt;
}

std::optional<double> Value::as_number() const {
  if (const auto* v = std::get_if<double>(&state_)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&state_)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<std::uint64_t>(&state_)) return static_cast<double>(*v);
  return std::nullopt;
}

std::string to_text(const Value& value) {
  std::string out;
  Writer(out, DoubleForm::kGeneric).value(value);
  return out;
}

}  // namespace json
