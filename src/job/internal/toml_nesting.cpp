// The depth scan of TOML texts: keys, table headers, arrays and inline tables followed without
// recursion, strings and comments skipped as the TOML grammar writes them.
#include "job/internal/toml_nesting.h"

#include <vector>

#include "job/internal/diagnostic.h"

namespace job::detail {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class DepthScan {
 public:
  DepthScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {
    if (text_.starts_with(kByteOrderMark)) pos_ = line_start_ = kByteOrderMark.size();
  }

  std::optional<TomlDepthFault> run() {
    while (true) {
      skip_blank();
      if (at_end()) return std::nullopt;
      const bool go_on = current() == '[' ? header() : key_value();
      if (!go_on) return fault_ ? fault_ : lost_grammar();
      skip_spaces();
      if (!at_end() && current() == '#') skip_comment();
      if (!at_end() && current() != '\n' && current() != '\r') return lost_grammar();
    }
  }

 private:
  // A container of a value: an array or an inline table, and the depth of its node.
  struct Open {
    bool table = false;
    std::size_t depth = 0;
    bool empty = true;  // no element or entry begun yet
  };

  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  bool ahead(std::string_view token) const { return text_.substr(pos_).starts_with(token); }

  TomlDepthFault fault(TomlDepthFault::Kind kind) const {
    return {kind, line_, character_count(text_.substr(line_start_, pos_ - line_start_)) + 1};
  }

  // Where the scan leaves the grammar before the end, the library refuses the text at that place
  // or before. Should the two ever disagree, what follows is still safe when it cannot reach the
  // limit: every level takes a dot, an opening bracket or an opening brace, but for the first
  // part of a top-level key.
  std::optional<TomlDepthFault> lost_grammar() const {
    std::size_t openers = 0;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '.' || c == '[' || c == '{') ++openers;
    }
    if (deepest_open_ + header_depth_ + openers + 1 <= limit_) return std::nullopt;
    return fault(TomlDepthFault::Kind::kUnreadable);
  }

  // Steps over one byte, keeping count of the lines.
  void advance() {
    if (current() == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }

  void skip_spaces() {
    while (!at_end() && (current() == ' ' || current() == '\t')) ++pos_;
  }

  void skip_comment() {
    while (!at_end() && current() != '\n') ++pos_;
  }

  // Spaces, line breaks and comments.
  void skip_blank() {
    while (!at_end()) {
      const char c = current();
      if (c == '#') {
        skip_comment();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else {
        return;
      }
    }
  }

  // Skips the string that opens at the current quote; false where the grammar ends it badly (a
  // line break in a one-line string, or the end of the text).
  bool skip_string() {
    const char quote = current();
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (ahead(triple)) {
      pos_ += 3;
      while (!at_end()) {
        if (basic && current() == '\\') {
          advance();
          if (!at_end()) advance();
        } else if (ahead(triple)) {
          pos_ += 3;
          // One or two more quotes right before the closing three belong to the text.
          for (int k = 0; k < 2 && !at_end() && current() == quote; ++k) ++pos_;
          return true;
        } else {
          advance();
        }
      }
      return false;
    }
    ++pos_;
    while (!at_end() && current() != '\n') {
      const char c = current();
      ++pos_;
      if (c == quote) return true;
      if (basic && c == '\\' && !at_end() && current() != '\n') ++pos_;
    }
    return false;
  }

  static bool ends_bare_part(char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '.':
      case '=':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '#':
      case '"':
      case '\'':
        return true;
      default:
        return false;
    }
  }

  // A key from the current byte, its parts one level below each other from `base` + 1 on: the
  // depth of its last part, or none (a fault, or a place where the library refuses the text).
  std::optional<std::size_t> key(std::size_t base) {
    std::size_t depth = base;
    while (true) {
      skip_spaces();
      if (at_end()) return std::nullopt;
      if (++depth > limit_) {
        fault_ = fault(TomlDepthFault::Kind::kTooDeep);
        return std::nullopt;
      }
      if (current() == '"' || current() == '\'') {
        if (!skip_string()) return std::nullopt;
      } else {
        const std::size_t begin = pos_;
        while (!at_end() && !ends_bare_part(current())) ++pos_;
        if (pos_ == begin) return std::nullopt;
      }
      skip_spaces();
      if (at_end() || current() != '.') return depth;
      ++pos_;
    }
  }

  // "[a.b]" or "[[a.b]]": the header's depth becomes the base of the keys below it.
  bool header() {
    ++pos_;
    const bool array = !at_end() && current() == '[';
    if (array) ++pos_;
    // The array of tables is one level above its element tables; counting it before the first
    // part is one level too many for the parts above, and never too few.
    const std::optional<std::size_t> depth = key(array ? 1 : 0);
    if (!depth) return false;
    for (int k = 0; k < (array ? 2 : 1); ++k) {
      if (at_end() || current() != ']') return false;
      ++pos_;
    }
    header_depth_ = *depth;
    return true;
  }

  bool key_value() {
    const std::optional<std::size_t> depth = key(header_depth_);
    if (!depth || at_end() || current() != '=') return false;
    ++pos_;
    return value(*depth);
  }

  // What may stand between the parts of a container: an inline table stays on its line.
  void skip_within(const Open& container) {
    if (container.table) {
      skip_spaces();
    } else {
      skip_blank();
    }
  }

  // Steps over a value other than a string, array or inline table: numbers, booleans and date-times
  // (which may hold a space), up to what ends a value.
  bool skip_scalar() {
    const std::size_t begin = pos_;
    while (!at_end()) {
      const char c = current();
      if (c == '\n' || c == ',' || c == ']' || c == '}' || c == '#' || c == '[' || c == '{' ||
          c == '"' || c == '\'') {
        break;
      }
      ++pos_;
    }
    return pos_ != begin;
  }

  // One value whose node lies at `depth`, with all that nests in it; false where the scan stops.
  bool value(std::size_t depth) {
    std::vector<Open> open;
    while (true) {
      // A value begins here, at `depth`.
      skip_spaces();
      if (at_end()) return false;
      if (depth > limit_) {
        fault_ = fault(TomlDepthFault::Kind::kTooDeep);
        return false;
      }
      deepest_open_ = depth;
      const char c = current();
      if (c == '[' || c == '{') {
        ++pos_;
        open.push_back({c == '{', depth, true});
      } else if (c == '"' || c == '\'') {
        if (!skip_string()) return false;
      } else if (!skip_scalar()) {
        return false;
      }
      // Close what ends here and find where the next value begins, if any.
      while (true) {
        if (open.empty()) return true;
        Open& inner = open.back();
        const char close = inner.table ? '}' : ']';
        skip_within(inner);
        if (at_end()) return false;
        if (current() == close) {
          ++pos_;
          open.pop_back();
          continue;
        }
        // The first element follows the opening bracket, every later one a comma.
        if (!inner.empty) {
          if (current() != ',') return false;
          ++pos_;
          skip_within(inner);
          if (at_end()) return false;
          if (current() == close) continue;
        }
        inner.empty = false;
        if (!inner.table) {
          depth = inner.depth + 1;
          break;
        }
        const std::optional<std::size_t> key_depth = key(inner.depth);
        if (!key_depth || at_end() || current() != '=') return false;
        ++pos_;
        depth = *key_depth;
        break;
      }
    }
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t header_depth_ = 0;
  std::size_t deepest_open_ = 0;  // the depth of the value being read
  std::optional<TomlDepthFault> fault_;
};

}  // namespace

std::optional<TomlDepthFault> toml_too_deep(std::string_view text, std::size_t limit) {
  return DepthScan(text, limit).run();
}

}  // namespace job::detail
