// The streaming JSON writer and the escaping of texts.
#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "core/assert.h"
#include "core/json_digits.h"
#include "core/numbers.h"
#include "core/pages.h"
#include "core/utf8.h"
#include "json/internal/plain_bytes.h"

namespace json {
namespace {

template <class Integer>
void append_integer(std::string& out, Integer value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  QL_ASSERT(ec == std::errc(), "a 64-bit integer fits 24 characters");
  out.append(buffer.data(), end);
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

// How many elements of a large list are written before its text's room is asked for.
constexpr std::size_t kSampledElements = 4096;

// Numbers of an open compact list, written through a local buffer rather than one append each.
// A value with the bits of the one before it (rasters hold long runs of one value) takes that
// one's text again.
class NumberRun {
 public:
  NumberRun(std::string& out, bool generic) : out_(out), generic_(generic) {}
  NumberRun(const NumberRun&) = delete;
  NumberRun& operator=(const NumberRun&) = delete;
  ~NumberRun() { flush(); }

  // One number, after a comma when `comma`.
  template <class Float>
  void put(Float value, bool comma) {
    if (buffer_.size() - used_ < numbers::kJsonDigitsBytes + 1) flush();
    buffer_[used_] = ',';
    used_ += comma ? 1 : 0;
    char* at = buffer_.data() + used_;
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(value));
    if (last_ == nullptr || bits != last_bits_) {
      char* end = nullptr;
      if (!generic_) {
        end = numbers::write_json_event(at, value);
      } else {
        end = numbers::write_json_generic(at, static_cast<double>(value));
      }
      last_length_ = static_cast<std::size_t>(end - at);
      last_ = at;
      last_bits_ = bits;
    } else {
      // A number text is shorter than kJsonDigitsSource, and the buffer has kJsonDigitsBytes
      // from `at` and from `last_` on. The last text may lie just before `at`, so the block
      // overlaps it: moved, not copied.
      std::memmove(at, last_, numbers::kJsonDigitsSource);
    }
    used_ += last_length_;
  }

  void flush() {
    const std::size_t capacity = out_.capacity();
    out_.append(buffer_.data(), used_);
    if (out_.capacity() != capacity) {
      // The text has moved to larger storage, whose rest this run and those after it fill.
      pages::prefer_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
    }
    used_ = 0;
    if (last_ != nullptr && last_ != kept_.data()) {
      std::memcpy(kept_.data(), last_, numbers::kJsonDigitsSource);
      last_ = kept_.data();
    }
  }

 private:
  std::string& out_;
  bool generic_;
  std::array<char, 16384> buffer_;  // NOLINT: written before it is read
  std::size_t used_ = 0;
  // The last number's text: in the buffer, or kept here once the buffer has been flushed.
  const char* last_ = nullptr;
  std::size_t last_length_ = 0;
  std::uint64_t last_bits_ = 0;
  std::array<char, numbers::kJsonDigitsBytes> kept_;  // NOLINT: read only once written
};

// The numbers of an open compact list, comma-separated.
template <class Float>
void append_run(std::string& out, std::span<const Float> values, bool generic) {
  NumberRun run(out, generic);
  for (std::size_t i = 0; i < values.size(); ++i) run.put(values[i], i > 0);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  out.push_back('"');
  while (p != end) {
    const auto* run = p;
    while (p != end && detail::kPlain[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p < 0x80) {
      append_escape(out, *p++);
    } else if (const std::size_t length = utf8::sequence_length(p, end); length > 0) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out += "\xef\xbf\xbd";  // U+FFFD in place of the stray byte
      ++p;
    }
  }
  out.push_back('"');
}

Writer::Writer(std::string& out, DoubleForm form, Layout layout)
    : out_(out), form_(form), layout_(layout) {}

void Writer::new_line(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::before_value() {
  if (levels_.empty()) {
    QL_ASSERT(!done_, "a JSON writer writes one top-level value");
    return;
  }
  Level& level = levels_.back();
  if (level.object) {
    QL_ASSERT(level.after_key, "a value inside a JSON object follows its member's key");
    level.after_key = false;
    return;
  }
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (layout_ == Layout::kIndented) new_line(levels_.size());
}

void Writer::after_value() {
  if (levels_.empty()) done_ = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back(Level{.object = true});
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back(Level{.object = false});
  return *this;
}

Writer& Writer::end_object() {
  QL_ASSERT(!levels_.empty() && levels_.back().object && !levels_.back().after_key,
            "a JSON object is ended inside itself, after the value of its last member");
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (layout_ == Layout::kIndented && !empty) new_line(levels_.size());
  out_.push_back('}');
  after_value();
  return *this;
}

Writer& Writer::end_array() {
  QL_ASSERT(!levels_.empty() && !levels_.back().object, "a JSON list is ended inside itself");
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (layout_ == Layout::kIndented && !empty) new_line(levels_.size());
  out_.push_back(']');
  after_value();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  QL_ASSERT(!levels_.empty() && levels_.back().object && !levels_.back().after_key,
            "a member's key is written inside a JSON object, after the previous member's value");
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  level.after_key = true;
  if (layout_ == Layout::kIndented) new_line(levels_.size());
  append_string(out_, name);
  out_.push_back(':');
  if (layout_ == Layout::kIndented) out_.push_back(' ');
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  after_value();
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  after_value();
  return *this;
}

Writer& Writer::signed_integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  after_value();
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  after_value();
  return *this;
}

void Writer::append_number(double value) {
  if (form_ == DoubleForm::kEvent) {
    numbers::append_json_event(out_, value);
  } else {
    numbers::append_json_generic(out_, value);
  }
}

Writer& Writer::number(double value) {
  before_value();
  append_number(value);
  after_value();
  return *this;
}

Writer& Writer::number(float value) {
  before_value();
  if (form_ == DoubleForm::kEvent) {
    numbers::append_json_event(out_, value);
  } else {
    numbers::append_json_generic(out_, static_cast<double>(value));
  }
  after_value();
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
  after_value();
  return *this;
}

Writer& Writer::number_array(std::span<const double> values) {
  begin_array();
  if (layout_ == Layout::kIndented) {
    for (const double v : values) number(v);
    return end_array();
  }
  append_run(out_, values, form_ == DoubleForm::kGeneric);
  if (!values.empty()) levels_.back().empty = false;
  return end_array();
}

Writer& Writer::number_array(std::span<const float> values) {
  begin_array();
  if (layout_ == Layout::kIndented) {
    for (const float v : values) number(v);
    return end_array();
  }
  reserve_numbers(values.size());
  append_run(out_, values, form_ == DoubleForm::kGeneric);
  if (!values.empty()) levels_.back().empty = false;
  return end_array();
}

void Writer::reserve_numbers(std::size_t count) {
  // Room for the common text of a float and its comma (up to nine digits and a point), so that a
  // large raster grows its text once or not at all.
  out_.reserve(out_.size() + 10 * count + 1);
  pages::prefer_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
}

void append_numbers(std::string& out, std::span<const float> values) {
  append_run(out, values, false);
}

Writer& Writer::value(const Value& value) {
  switch (value.type()) {
    case Value::Type::kNull:
      return null();
    case Value::Type::kBool:
      return boolean(*value.if_bool());
    case Value::Type::kInteger:
      if (const auto small = value.as_int64()) return integer(*small);
      return integer(*value.as_uint64());
    case Value::Type::kDouble:
      return number(*value.if_double());
    case Value::Type::kString:
      return string(*value.if_string());
    case Value::Type::kArray: {
      begin_array();
      if (layout_ == Layout::kIndented) {
        for (const Value& element : *value.if_array()) this->value(element);
        return end_array();
      }
      const Array& elements = *value.if_array();
      const std::size_t start = out_.size();
      NumberRun run(out_, form_ == DoubleForm::kGeneric);
      for (std::size_t i = 0; i < elements.size(); ++i) {
        const Value& element = elements[i];
        if (i == kSampledElements && elements.size() >= 4 * kSampledElements) {
          // A large list (a raster): room for the rest at the rate of its first elements, with
          // an eighth more, asked once rather than by doubling.
          run.flush();
          const std::size_t rate = (out_.size() - start) / kSampledElements + 1;
          out_.reserve(out_.size() + (elements.size() - i) * rate * 9 / 8);
          pages::prefer_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
        }
        if (const double* number = element.if_double()) {
          run.put(*number, !levels_.back().empty);
          levels_.back().empty = false;
        } else {
          run.flush();
          this->value(element);
        }
      }
      run.flush();
      return end_array();
    }
    case Value::Type::kObject:
      begin_object();
      for (const Member& member : *value.if_object()) key(member.name).value(member.value);
      return end_object();
  }
  QL_ASSERT(false, "a JSON value is one of its seven kinds");
  return *this;
}

}  // namespace json
