// Canonical compact text in one pass: the reader's grammar checked byte by byte, and what the
// writer would write for the value read appended as each token ends.
#include "json/canonical.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

#include "core/assert.h"
#include "core/json_digits.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "json/internal/plain_bytes.h"
#include "json/reader.h"
#include "json/writer.h"

namespace json {
namespace {

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decimal digits up to this many significant ones name one double and are its shortest digits,
// as long as the value lies among the normal doubles (DBL_DIG).
constexpr int kExactDigits = 15;
// The decimal exponents of the first digit for which every such value is a normal double:
// 1e-307 lies above the smallest normal double, 9.99…e307 below the largest.
constexpr long long kLowestExponent = -307;
constexpr long long kHighestExponent = 307;

// One member written to the output: its name (decoded) and where its text "name":value lies.
struct Written {
  std::string_view name;
  std::size_t begin;
  std::size_t end;
  std::size_t index;  // its place in the text, so that sorting keeps equal names in order
};

class Canonical {
 public:
  // Writes after the `out` it is given; the text's bytes go through a write pointer into `out`,
  // which is cut to the text's end by finish().
  Canonical(std::string& out, std::string_view text)
      : out_(out), p_(text.data()), end_(text.data() + text.size()) {
    const std::size_t used = out_.size();
    out_.resize(std::max(out_.capacity(), used + text.size() + 64));
    w_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

  void finish() { out_.resize(static_cast<std::size_t>(w_ - out_.data())); }

 private:
  std::size_t written() const { return static_cast<std::size_t>(w_ - out_.data()); }

  // Room for `n` more bytes at the write pointer.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - w_) >= n) return;
    const std::size_t used = written();
    out_.resize(std::max(2 * out_.size(), used + n + 64));
    w_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  void put(char c) {
    room(1);
    *w_++ = c;
  }

  void put(const char* from, std::size_t n) {
    room(n);
    std::memcpy(w_, from, n);
    w_ += n;
  }

  // put() for a token of the text: short ones are copied 16 bytes at once where the text and the
  // output both hold 16 bytes from there.
  void put_token(const char* from, std::size_t n) {
    if (n <= 16 && end_ - from >= 16 && limit_ - w_ >= 16) {
      std::memcpy(w_, from, 16);
      w_ += n;
      return;
    }
    put(from, n);
  }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  // `depth` counts the lists and objects that enclose the value, as the reader counts them.
  bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case '[':
        return array(depth);
      case '{':
        return object(depth);
      case 'n':
        return literal("null");
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    put(word.data(), word.size());
    return true;
  }

  // Takes the bracket that opens a list or object and the space after it; true when `close`
  // follows at once, which is taken too: the value is empty.
  bool empty_after(char open, char close) {
    ++p_;
    put(open);
    skip_space();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    put(close);
    return true;
  }

  bool array(std::size_t depth) {
    if (depth >= kMaxDepth) return false;
    if (empty_after('[', ']')) return true;
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        put(',');
        skip_space();
        continue;  // a trailing comma leaves `]` where a value must come, which value() refuses
      }
      if (*p_ != ']') return false;
      ++p_;
      put(']');
      return true;
    }
  }

  bool object(std::size_t depth) {
    if (depth >= kMaxDepth) return false;
    if (empty_after('{', '}')) return true;
    const std::size_t first = members_.size();
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      const std::size_t begin = written();
      std::string_view name;
      if (!string(&name)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      put(':');
      skip_space();
      if (!value(depth + 1)) return false;
      members_.push_back(Written{name, begin, written(), members_.size() - first});
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        put(',');
        skip_space();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      break;
    }
    const bool ordered = order(first);
    members_.resize(first);
    if (!ordered) return false;
    put('}');
    return true;
  }

  // Puts the members written from `first` on into name order where they are not in it already;
  // false for a name that comes twice (the value keeps the later member; left to it). The largest
  // member moves in place and only the others pass through the scratch buffer, so a member of
  // hundreds of megabytes costs one move and no copy.
  bool order(std::size_t first) {
    const std::size_t n = members_.size() - first;
    const Written* written = members_.data() + first;
    bool in_order = true;
    for (std::size_t i = 1; i < n && in_order; ++i) {
      in_order = written[i - 1].name < written[i].name;
    }
    if (in_order) return true;
    sorting_.assign(written, written + n);
    std::sort(sorting_.begin(), sorting_.end(), [](const Written& a, const Written& b) {
      return a.name != b.name ? a.name < b.name : a.index < b.index;
    });
    for (std::size_t i = 1; i < n; ++i) {
      if (sorting_[i - 1].name == sorting_[i].name) return false;
    }
    std::size_t largest = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (sorting_[i].end - sorting_[i].begin > sorting_[largest].end - sorting_[largest].begin) {
        largest = i;
      }
    }
    // The others go to scratch; the largest moves to where the members before it end.
    scratch_.clear();
    std::size_t target = written[0].begin;
    for (std::size_t i = 0; i < n; ++i) {
      const Written& m = sorting_[i];
      if (i < largest) target += m.end - m.begin + 1;  // with its comma
      if (i != largest) scratch_.append(out_.data() + m.begin, m.end - m.begin);
    }
    char* const data = out_.data();
    const Written& big = sorting_[largest];
    std::memmove(data + target, data + big.begin, big.end - big.begin);
    std::size_t at = written[0].begin;
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Written& m = sorting_[i];
      if (i > 0) data[at++] = ',';
      if (i != largest) {
        std::memcpy(data + at, scratch_.data() + from, m.end - m.begin);
        from += m.end - m.begin;
      }
      at += m.end - m.begin;
    }
    QL_ASSERT(at == written[n - 1].end, "reordered members fill the place they were written in");
    return true;
  }

  // A string as the writer writes its text; a member's name also comes back decoded.
  bool string(std::string_view* name) {
    const char* const open = p_;
    const auto* q = reinterpret_cast<const unsigned char*>(p_ + 1);
    const auto* const end = reinterpret_cast<const unsigned char*>(end_);
    for (;;) {
      while (q != end && detail::kPlain[*q]) ++q;
      if (q == end) return false;
      if (*q == '"') break;
      if (*q == '\\') return escaped_string(name);
      if (*q < 0x20) return false;
      const std::size_t length = utf8::sequence_length(q, end);
      if (length == 0) return false;
      q += length;
    }
    // Without escapes the writer writes the same bytes back.
    const char* const close = reinterpret_cast<const char*>(q);
    put(open, static_cast<std::size_t>(close + 1 - open));
    if (name != nullptr) *name = std::string_view(open + 1, close);
    p_ = close + 1;
    return true;
  }

  // A string holding escapes: decoded as the reader decodes it, then written by the writer.
  bool escaped_string(std::string_view* name) {
    std::string text;
    const auto* q = reinterpret_cast<const unsigned char*>(p_ + 1);
    const auto* const end = reinterpret_cast<const unsigned char*>(end_);
    for (;;) {
      const auto* run = q;
      while (q != end && detail::kPlain[*q]) ++q;
      text.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(q));
      if (q == end) return false;
      if (*q == '"') break;
      if (*q == '\\') {
        if (!escape(q, end, text)) return false;
      } else if (*q < 0x20) {
        return false;
      } else {
        const std::size_t length = utf8::sequence_length(q, end);
        if (length == 0) return false;
        text.append(reinterpret_cast<const char*>(q), length);
        q += length;
      }
    }
    p_ = reinterpret_cast<const char*>(q) + 1;
    std::string escaped;
    append_string(escaped, text);
    put(escaped.data(), escaped.size());
    if (name != nullptr) {
      names_.push_back(std::move(text));
      *name = names_.back();
    }
    return true;
  }

  // The escape at `q` (its backslash), decoded onto `text`; `q` moves past it.
  static bool escape(const unsigned char*& q, const unsigned char* end, std::string& text) {
    ++q;
    if (q == end) return false;
    const char plain = detail::escaped_character(static_cast<char>(*q));
    if (plain == 0 && *q != 'u') return false;
    ++q;
    if (plain != 0) {
      text.push_back(plain);
      return true;
    }
    unsigned code_point = 0;
    if (!hex4(q, end, code_point)) return false;
    if (code_point >= 0xdc00 && code_point <= 0xdfff) return false;
    if (code_point >= 0xd800 && code_point <= 0xdbff) {
      // A leading surrogate is followed at once by the escape of a trailing one.
      if (end - q < 2 || q[0] != '\\' || q[1] != 'u') return false;
      q += 2;
      unsigned low = 0;
      if (!hex4(q, end, low) || low < 0xdc00 || low > 0xdfff) return false;
      code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
    }
    detail::append_utf8(text, code_point);
    return true;
  }

  static bool hex4(const unsigned char*& q, const unsigned char* end, unsigned& value) {
    if (end - q < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int digit = detail::hex_value(static_cast<char>(q[i]));
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    q += 4;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, written as the value it reads as.
  bool number() {
    // The scan runs on a local pointer: the output's bytes could alias a member one.
    const char* p = p_;
    const char* const end = end_;
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const whole = p;
    if (p == end || !is_digit(*p)) return false;
    if (*p == '0') {
      ++p;
      if (p != end && is_digit(*p)) return false;
    } else {
      while (p != end && is_digit(*p)) ++p;
    }
    const char* const whole_end = p;
    const char* fraction = p;
    const char* fraction_end = p;
    bool integral = true;
    if (p != end && *p == '.') {
      integral = false;
      fraction = ++p;
      if (p == end || !is_digit(*p)) return false;
      while (p != end && is_digit(*p)) ++p;
      fraction_end = p;
    }
    long long exponent = 0;
    const bool exponent_absent = p == end || (*p != 'e' && *p != 'E');
    if (!exponent_absent) {
      integral = false;
      ++p;
      bool below = false;
      if (p != end && (*p == '+' || *p == '-')) below = *p++ == '-';
      if (p == end || !is_digit(*p)) return false;
      // Held below 10^15: no text holds that many digits, so a held exponent is far out of range.
      for (; p != end && is_digit(*p); ++p) {
        if (exponent < 1'000'000'000'000'000) exponent = exponent * 10 + (*p - '0');
      }
      if (below) exponent = -exponent;
    }
    p_ = p;
    if (integral) return integer(start, whole, whole_end, negative);
    if (exponent_absent && verbatim(whole, whole_end, fraction, fraction_end)) {
      put_token(start, static_cast<std::size_t>(p_ - start));
      return true;
    }

    // The significant digits: from the first nonzero one to the last nonzero one.
    char digits[numbers::kJsonDigitsSource];  // NOLINT: read only where written
    long long first = -1;  // index of the first nonzero digit among all the digits
    int count = 0;         // digits from the first nonzero one up to the last nonzero one
    bool exact = true;
    long long index = 0;
    for (const auto& [from, to] :
         {std::pair{whole, whole_end}, std::pair{fraction, fraction_end}}) {
      for (const char* c = from; c != to && exact; ++c, ++index) {
        if (first < 0) {
          if (*c == '0') continue;
          first = index;
        }
        const long long place = index - first;
        if (*c != '0') {
          if (place >= kExactDigits) {
            exact = false;
            break;
          }
          count = static_cast<int>(place) + 1;
        }
        if (place < kExactDigits) digits[place] = *c;
      }
    }
    if (first < 0) {
      put(negative ? "-0.0" : "0.0", negative ? 4 : 3);
      return true;
    }
    const long long decimal_exponent = (whole_end - whole) - 1 - first + exponent;
    if (exact && decimal_exponent >= kLowestExponent && decimal_exponent <= kHighestExponent) {
      room(numbers::kJsonDigitsBytes);
      w_ = numbers::write_json_digits(w_, negative, digits, count,
                                      static_cast<int>(decimal_exponent), true);
      return true;
    }
    return double_number(start, decimal_exponent <= 0);
  }

  // Whether the writer writes a number of these digits (with a fraction, without an exponent)
  // with the same bytes: its digits are the shortest of its double (at most 15 significant ones)
  // and already in the plain layout, its first digit standing from 10^-5 to 10^15 and its
  // fraction ending in a nonzero digit, or being the one zero of an integral value.
  static bool verbatim(const char* whole, const char* whole_end, const char* fraction,
                       const char* fraction_end) {
    const auto whole_digits = static_cast<std::size_t>(whole_end - whole);
    const auto fraction_digits = static_cast<std::size_t>(fraction_end - fraction);
    const bool ends_in_zero = fraction_end[-1] == '0';
    if (*whole == '0') {  // 0.f: the first nonzero digit of the fraction leads
      if (ends_in_zero) return fraction_digits == 1;  // 0.0
      std::size_t zeros = 0;
      while (fraction[zeros] == '0') ++zeros;
      return zeros <= 4 && fraction_digits - zeros <= kExactDigits;
    }
    if (!ends_in_zero) return whole_digits + fraction_digits <= kExactDigits;
    if (fraction_digits != 1) return false;
    // w.0: the trailing zeros of the whole part are no significant digits.
    std::size_t significant = whole_digits;
    while (whole[significant - 1] == '0') --significant;
    return whole_digits <= 16 && significant <= kExactDigits;
  }

  // An integer that fits 64 bits is written back in decimal, which its text already is (the
  // grammar admits no leading zero), but for "-0", the integer zero.
  bool integer(const char* start, const char* whole, const char* whole_end, bool negative) {
    if (whole_end - whole <= 18) {
      if (negative && whole_end - whole == 1 && *whole == '0') {
        put('0');
      } else {
        put_token(start, static_cast<std::size_t>(p_ - start));
      }
      return true;
    }
    bool fits = false;
    if (negative) {
      std::int64_t value = 0;
      fits = std::from_chars(start, p_, value).ec == std::errc();
    } else {
      std::uint64_t value = 0;
      fits = std::from_chars(start, p_, value).ec == std::errc();
    }
    if (fits) {
      put(start, static_cast<std::size_t>(p_ - start));
      return true;
    }
    return double_number(start, false);
  }

  // Any other number: read and written by the conversions of the value and the writer. Out of
  // range, a number whose first digit stands at or after the point (`small`) lies below the
  // doubles and reads as zero, as the reader reads it; a larger one is the reader's error.
  bool double_number(const char* start, bool small) {
    double value = 0;
    const auto [end, ec] = std::from_chars(start, p_, value);
    if (ec == std::errc::result_out_of_range) {
      if (!small) return false;
      put(*start == '-' ? "-0.0" : "0.0", *start == '-' ? 4 : 3);
      return true;
    }
    QL_ASSERT(ec == std::errc() && end == p_, "a number that passed the JSON grammar reads back");
    std::string text;
    numbers::append_json_generic(text, value);
    put(text.data(), text.size());
    return true;
  }

  std::string& out_;
  char* w_ = nullptr;      // the write pointer into out_
  char* limit_ = nullptr;  // the end of out_
  const char* p_;
  const char* const end_;
  std::vector<Written> members_;  // of the open objects, innermost last
  std::vector<Written> sorting_;
  std::string scratch_;
  std::deque<std::string> names_;  // decoded names that held escapes
};

}  // namespace

bool append_canonical(std::string& out, std::string_view text) {
  const std::size_t size = out.size();
  Canonical canonical(out, text);
  if (canonical.run()) {
    canonical.finish();
    return true;
  }
  out.resize(size);
  return false;
}

}  // namespace json
