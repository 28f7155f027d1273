// The generic value of a job's task table.
#include "job/value.h"

#include <algorithm>
#include <utility>

namespace job {
namespace {

bool key_less(const Entry& a, const Entry& b) { return a.key < b.key; }

}  // namespace

Table::Table(const Table& other) = default;
Table::Table(Table&& other) noexcept = default;
Table& Table::operator=(const Table& other) = default;
Table& Table::operator=(Table&& other) noexcept = default;
Table::~Table() = default;

Table::Table(std::initializer_list<Entry> entries)
    : Table(std::vector<Entry>(entries.begin(), entries.end())) {}

Table::Table(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::stable_sort(entries_.begin(), entries_.end(), key_less);
  // Of equal keys keep the last one given: move it onto the first of its run.
  auto out = entries_.begin();
  for (auto run = entries_.begin(); run != entries_.end();) {
    auto last = run;
    while (last + 1 != entries_.end() && (last + 1)->key == run->key) ++last;
    if (out != last) *out = std::move(*last);
    ++out;
    run = last + 1;
  }
  entries_.erase(out, entries_.end());
}

void Table::set(std::string key, Value value) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const std::string& k) { return e.key < k; });
  if (at != entries_.end() && at->key == key) {
    at->value = std::move(value);
  } else {
    entries_.insert(at, Entry{std::move(key), std::move(value)});
  }
}

bool Table::erase(std::string_view key) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (at == entries_.end() || at->key != key) return false;
  entries_.erase(at);
  return true;
}

const Value* Table::find(std::string_view key) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return at != entries_.end() && at->key == key ? &at->value : nullptr;
}

Value* Table::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

std::vector<Entry> Table::release() && { return std::move(entries_); }

bool operator==(const Table& a, const Table& b) { return a.entries_ == b.entries_; }

}  // namespace job
