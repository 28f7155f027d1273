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
  for (const double v : values) number(v);
  return end_array();
}

Writer& Writer::number_array(std::span<const float> values) {
  if (form_ != DoubleForm::kEvent || layout_ != Layout::kCompact) {
    begin_array();
    for (const float v : values) number(v);
    return end_array();
  }
  // Rasters of up to 10^8 values: the texts go through a local buffer, and a value with the
  // bits of the one before it (rasters hold long runs of one value) takes that one's text again.
  begin_array();
  // Room for the common text of a value and its comma (up to nine digits and a point), so that a
  // large list grows its text once or not at all.
  out_.reserve(out_.size() + 10 * values.size() + 1);
  std::array<char, 16384> buffer;  // NOLINT: written before it is read
  std::size_t used = 0;
  std::array<char, numbers::kJsonDigitsBytes> last;  // NOLINT: read only once written
  std::size_t last_length = 0;
  std::uint32_t last_bits = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (buffer.size() - used < numbers::kJsonDigitsBytes + 1) {
      out_.append(buffer.data(), used);
      used = 0;
    }
    if (i > 0) buffer[used++] = ',';
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    if (last_length == 0 || bits != last_bits) {
      last_length =
          static_cast<std::size_t>(numbers::write_json_event(last.data(), values[i]) - last.data());
      last_bits = bits;
    }
    std::memcpy(buffer.data() + used, last.data(), last_length);
    used += last_length;
  }
  out_.append(buffer.data(), used);
  if (!values.empty()) levels_.back().empty = false;
  return end_array();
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
      // A double with the bits of the double before it (rasters hold long runs of one value)
      // takes that one's text again.
      std::string last;
      std::uint64_t last_bits = 0;
      for (const Value& element : *value.if_array()) {
        const double* number = element.if_double();
        if (number == nullptr) {
          this->value(element);
          continue;
        }
        const auto bits = std::bit_cast<std::uint64_t>(*number);
        if (last.empty() || bits != last_bits) {
          last.clear();
          if (form_ == DoubleForm::kEvent) {
            numbers::append_json_event(last, *number);
          } else {
            numbers::append_json_generic(last, *number);
          }
          last_bits = bits;
        }
        before_value();
        out_ += last;
        after_value();
      }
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
