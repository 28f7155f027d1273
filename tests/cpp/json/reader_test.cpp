// The JSON reader: what it accepts and refuses, its messages and places, depth, the token-by-token
// reading that records use, and JSON lines.
#include "json/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "json/messages.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using json::Value;

// A table row can check a success or a failure with one string comparison, because both outcomes
// become text here. A value is rewritten by to_text, so `1E2` comes back as `100.0`, while a
// refusal becomes "error: " plus the message and place.
std::string read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value.ok()) return "error: " + value.error().text();
  return json::to_text(*value);
}

// Accepted texts, each with the compact text of the value read (generic number form).
TEST(ReaderTest, AcceptsWhatTheGrammarAllows) {
  struct Case {
    std::string_view text;
    // This is the rewritten text and not an echo of the input, so it also shows which number kind
    // was chosen: `-0` gives the integer `0`, `-0.0` stays a double.
    std::string_view value;
  };
  // Some number rows come in pairs with the refusals below. A zero with a huge exponent is 0.0 and
  // `1e-400` shrinks to 0.0, but `1e309` is refused, not turned into infinity. The two rows with
  // long runs of zeros need digits and exponent weighed together: 1e-51 times 1e-250 is 1e-301.
  const Case cases[] = {
      // Literals and whitespace (space, tab, line feed, carriage return only).
      {"null", "null"},
      {"true", "true"},
      {" \t\r\nfalse \t\r\n", "false"},
      // Integers: signed when negative, unsigned when above the signed range, doubles beyond.
      {"0", "0"},
      {"-0", "0"},
      {"42", "42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      // Doubles: fraction or exponent, any case of e, either sign of the exponent.
      {"-0.0", "-0.0"},
      {"1.5", "1.5"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"1E-2", "0.01"},
      {"-12.5e-3", "-0.0125"},
      {"123e65", "1.23e+67"},
      {"0e999999999999999999", "0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"4.9406564584124654e-324", "5e-324"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.000000000000000000000000000000000000000000000000001e-250", "1e-301"},
      {"100000000000000000000000000000000000000000000e-100", "1e-56"},
      // Texts: every escape, a surrogate pair, raw UTF-8 and DEL, an escaped NUL.
      {R"("")", R"("")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20AC\ud834\uDD1E")", "\"A\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\""},
      {"\"\xc2\xb5m \xf4\x8f\xbf\xbf \x7f\"", "\"\xc2\xb5m \xf4\x8f\xbf\xbf \x7f\""},
      {R"("a\u0000b")", R"("a\u0000b")"},
      {R"("\uFFFF")", "\"\xef\xbf\xbf\""},
      // Lists and objects: empty, nested, members sorted by name, the later of two names kept.
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ [ ] , { } , [1,[2,[3]]] ]", "[[],{},[1,[2,[3]]]]"},
      {R"({"b":1,"a":[true,null],"B":{}})", R"({"B":{},"a":[true,null],"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"":0,"\u0000":1})", R"({"":0,"\u0000":1})"},
      {"[1,2,1e3]", "[1,2,1000.0]"},
      // A few more from the usual conformance checklist.
      {R"({ "min": -1.0e+28, "max": 1.0e+28 })", R"({"max":1e+28,"min":-1e+28})"},
      {R"(["\u005C", "\\u0000", "a/*b*/c"])", R"(["\\","\\u0000","a/*b*/c"])"},
      {"[\"\xe2\x80\xa8\xef\xbf\xbe\"]", "[\"\xe2\x80\xa8\xef\xbf\xbe\"]"},
      {"[123e-10000000]", "[0.0]"},
      {"[-123123123123123123123123123123]", "[-1.2312312312312312e+29]"},
  };
  // EXPECT lets the loop go on after a mismatch. Each failure prints its text, because all rows
  // fail on the same source line.
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.value) << c.text;
}

// Refused texts, each with the reader's message and the place where it stopped.
TEST(ReaderTest, RefusesWithTheMessageAndPlace) {
  struct Case {
    // A string_view carries its own length, which the row with an embedded NUL needs: a plain
    // literal would end at `123` and be accepted.
    std::string_view text;
    std::string_view error;
  };
  // Columns count bytes from 1. An unexpected byte is reported at its own column, so `1 2` stops
  // at 3. At the end of the text the column is the number of bytes read on that line: 0 for an
  // empty text or just after a line feed. A number out of range is placed at its last byte, so
  // `[1.5e999]` gives 8.
  const Case cases[] = {
      // Nothing, or not the end of the text after the value.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t\r ", "EOF while parsing a value at line 2 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"[1]\n]", "trailing characters at line 2 column 1"},
      {"nullnull", "trailing characters at line 1 column 5"},
      // Whitespace beyond the four: form feed, vertical tab, no-break space, a byte-order mark.
      {"\f1", "expected value at line 1 column 1"},
      {"[\v]", "expected value at line 1 column 2"},
      {"\xc2\xa0"
       "1",
       "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      // Values that are not JSON.
      {"]", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"[NaN]", "expected value at line 1 column 2"},
      {"Infinity", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"tru e", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"[\\u000A\"\"]", "expected value at line 1 column 2"},
      {std::string_view("123\0", 4), "trailing characters at line 1 column 4"},
      {R"({"a":/*c*/"b"})", "expected value at line 1 column 6"},
      {R"({"x"::"b"})", "expected value at line 1 column 6"},
      {"{]", "key must be a string at line 1 column 2"},
      // Numbers.
      {"1eE2", "invalid number at line 1 column 3"},
      {"[-Infinity]", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"- 1", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-012", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"[1.5e999]", "number out of range at line 1 column 8"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"[1e99999999999999999999999]", "number out of range at line 1 column 26"},
      // Texts.
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "unescaped control character in a string at line 1 column 3"},
      {"\"a\nb\"", "unescaped control character in a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {R"(["\{["\{["\{["\{)", "invalid escape at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u00G0")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800x")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800\n")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      // Text that is not UTF-8: a stray continuation byte, an overlong form, a surrogate, a
      // code point above U+10FFFF, a truncated sequence, and a byte never used.
      {"\"\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"a\xed\xa0\x80\"", "invalid UTF-8 in a string at line 1 column 3"},
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"\xff\"", "invalid UTF-8 in a string at line 1 column 2"},
      // Lists.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1:2]", "expected `,` or `]` at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,\n ]", "trailing comma at line 2 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing an object at line 1 column 7"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a"=1})", "expected `:` at line 1 column 5"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{a:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,,})", "key must be a string at line 1 column 8"},
      {R"({"a":1])", "expected `,` or `}` at line 1 column 7"},
      {"{'a':1}", "key must be a string at line 1 column 2"},
      // Places on later lines count the bytes of their own line.
      {"{\n  \"a\": [1,\n    2 3]\n}", "expected `,` or `]` at line 3 column 7"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
  };
  // Rows hold the bare message and place, and the prefix that read_text puts before a failure is
  // added here.
  for (const Case& c : cases)
    EXPECT_EQ(read_text(c.text), "error: " + std::string(c.error)) << c.text;
}

// The limit is tested from both sides: 127 levels read, and the 128th opening bracket is refused
// where it stands, before anything inside it is looked at.
TEST(ReaderTest, NestingIsBoundedAt127Levels) {
  // Nested empty lists have no spaces or names to change, so the compact output equals the input
  // and the text is its own expected value.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(read_text(ok), ok);
  EXPECT_EQ(read_text(std::string(128, '[') + std::string(128, ']')),
            "error: recursion limit exceeded at line 1 column 128");

  std::string objects;
  // Each level adds the five bytes `{"a":`. With a `[` in front, the 127th object is level 128,
  // and its brace is at column 1 + 126 * 5 + 1 = 632. Lists and objects therefore share one depth
  // count.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += '1';
  objects.append(127, '}');
  EXPECT_TRUE(json::parse(objects).ok());
  EXPECT_EQ(read_text("[" + objects + "]"), "error: recursion limit exceeded at line 1 column 632");

  // Far deeper texts end at the limit without exhausting the stack.
  for (const std::string& deep : {std::string(100000, '['), std::string(100000, '{'), [] {
                                    // This text alternates lists and objects, so it opens two
                                    // levels per round and 200000 in all.
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i) s += "[{\"a\":";
                                    return s;
                                  }()}) {
    auto value = json::parse(deep);
    ASSERT_FALSE(value.ok());
    // The run of `{` never gets deep: its second byte stands where a key must be, so it fails
    // there with another message. The other two texts begin with `[` and reach the limit.
    EXPECT_EQ(value.error().message,
              deep[0] == '{' ? "key must be a string" : "recursion limit exceeded");
  }
  EXPECT_EQ(read_text(std::string(100000, '[')),
            "error: recursion limit exceeded at line 1 column 128");
}

// A record read token by token, as the job and netlist readers do: fields by name, each value
// checked by kind, errors placed where reading stopped.
core::Result<std::string, json::ParseError> read_record(std::string_view text) {
  // The calls follow the order of the text: peek, begin_object, then next_key and one value in
  // turn until the keys end, then finish. A failed step returns its own error at once. Errors made
  // here go through reader.error, which adds the place reached so far.
  json::Reader reader(text);
  // The unknown-field message lists these names in this order. The key comparison below spells
  // them out again, so a new field has to be added in both places.
  static constexpr std::array<std::string_view, 2> kFields = {"name", "size"};
  // Peeking tells the kind of the next value without consuming it, so the branches below can still
  // read that value or place an error at its start.
  QL_ASSIGN_OR_RETURN(json::Token token, reader.peek());
  if (token != json::Token::kObject) {
    // A list is refused on sight, without reading its elements, so `["a"]` is reported at column
    // 1.
    if (token == json::Token::kArray) {
      return reader.error(json::invalid_type("sequence", "struct Record"));
    }
    // Other kinds are read whole first, because the message quotes the value found. The place is
    // then the value's last byte: `  "x"` gives column 5.
    QL_ASSIGN_OR_RETURN(Value found, reader.read_value());
    return reader.error(json::invalid_type(json::describe(found), "struct Record"));
  }
  QL_TRY(reader.begin_object());
  std::string out;
  bool has_name = false;
  // Only `name` is required. This flag serves to catch a second `size`, and a record without one
  // is accepted.
  bool has_size = false;
  while (true) {
    // An empty optional means the closing brace was read. It is not an error, which would already
    // have returned from here.
    QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
    if (!key) break;
    // The place is still the end of the key, since its value has not been touched: in
    // `{"name":"a","kind":1}` column 18 is the closing quote of `kind`.
    if (*key != "name" && *key != "size") {
      return reader.error(json::unknown_field(*key, kFields));
    }
    // The reference is bound to one of the two flags, so setting it below marks the right field.
    // With a copy, duplicates would go unnoticed. The unknown-key check must come first, because
    // here any key other than `name` counts as `size`.
    bool& seen = *key == "name" ? has_name : has_size;
    // The reader hands over repeated keys as they come, so refusing them is up to the caller.
    // json::parse instead keeps the later value.
    if (seen) return reader.error(json::duplicate_field(*key));
    seen = true;
    QL_ASSIGN_OR_RETURN(json::Token kind, reader.peek());
    if (kind == json::Token::kArray) {
      QL_TRY(reader.begin_array());
      std::size_t count = 0;
      while (true) {
        // True means an element follows and must be read before the next call. False means the
        // closing bracket has been consumed.
        QL_ASSIGN_OR_RETURN(bool more, reader.next_element());
        if (!more) break;
        QL_ASSIGN_OR_RETURN(Value element, reader.read_value());
        // The semicolon after each value shows order, count and number kind in one string: `[1,
        // 2.5]` adds `1;2.5;`.
        out += json::to_text(element) + ";";
        ++count;
      }
      // The length is checked once the list has ended, so the error is at the closing bracket:
      // column 22 for `{"name":"a","size":[1]}`.
      if (count != 2) return reader.error(json::invalid_length(count, "an array of length 2"));
    } else {
      QL_ASSIGN_OR_RETURN(Value value, reader.read_value());
      // The value has been consumed by now, so the error is at its last byte. The message shows
      // the value and not its spelling: `-2.0e0` is reported as `-2.0`.
      if (*key == "name" && value.if_string() == nullptr) {
        return reader.error(json::invalid_type(json::describe(value), "a string"));
      }
      out += json::to_text(value) + ";";
    }
  }
  // Fields may come in any order, so a missing one is known only after the closing brace, which is
  // where the error is placed. Standing before finish, this check wins over trailing characters.
  if (!has_name) return reader.error(json::missing_field("name"));
  // Without this call, text after the record would pass: `{"name":"a"} x` is refused here at
  // column 14.
  QL_TRY(reader.finish());
  return out;
}

TEST(ReaderTest, RecordsPlaceTheirErrorsWhereReadingStopped) {
  struct Case {
    std::string_view text;
    // Either the values joined by read_record or the error text, here without the "error: " prefix
    // that read_text adds.
    std::string_view result;
  };
  const Case cases[] = {
      {R"( {"name": "ring", "size": [1, 2.5]} )", R"("ring";1;2.5;)"},
      {R"({"size":[1,2],"name":"a"})", R"(1;2;"a";)"},
      // Record errors: after the key, at the closing brace, at the peeked bracket, after a value.
      {R"({"name":"a","kind":1})",
       "unknown field `kind`, expected one of `name`, `size` at line 1 column 18"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {"{\"size\":[1,2]\n}", "missing field `name` at line 2 column 1"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name" : -2.0e0 })",
       "invalid type: floating point `-2.0`, expected a string at line 1 column 16"},
      {R"({"name":"a","size":[1]})",
       "invalid length 1, expected an array of length 2 at line 1 column 22"},
      {"[\"a\"]", "invalid type: sequence, expected struct Record at line 1 column 1"},
      {"  \"x\"", "invalid type: string \"x\", expected struct Record at line 1 column 5"},
      // Syntax errors met on the way keep the reader's own message and place.
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"size":[1,]})", "trailing comma at line 1 column 12"},
      {R"({"size":[1 2]})", "expected `,` or `]` at line 1 column 12"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto result = read_record(c.text);
    EXPECT_EQ(result.ok() ? *result : result.error().text(), c.result) << c.text;
  }
}

TEST(ReaderTest, TokenByTokenNestingIsBounded) {
  // The brackets are never closed and outnumber the limit, so the loop below must end at the depth
  // check and not at the end of the text.
  const std::string text = std::string(200, '[');
  json::Reader reader(text);
  std::size_t depth = 0;
  // Declared outside the loop so that the failed result is still there to be checked after the
  // break.
  core::Result<void, json::ParseError> status;
  while (true) {
    status = reader.begin_array();
    if (!status.ok()) break;
    ++depth;
    // After an opening bracket the reader must be moved on to the first element before another
    // list can be opened. It answers true each time, because a further `[` follows.
    auto more = reader.next_element();
    ASSERT_TRUE(more.ok() && *more);
  }
  // Only successful openings are counted, so with the limit at 127 the refusal falls on the
  // bracket at column 128.
  EXPECT_EQ(depth, json::kMaxDepth);
  EXPECT_EQ(status.error().text(), "recursion limit exceeded at line 1 column 128");

  // A whole value read inside open levels counts them.
  const std::string inner = std::string(126, '[') + "[[]]" + std::string(126, ']');
  json::Reader nested(inner);
  ASSERT_TRUE(nested.begin_array().ok());
  ASSERT_TRUE(*nested.next_element());
  auto value = nested.read_value();
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(ReaderTest, KeysComeAsWrittenTokenByToken) {
  json::Reader reader(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(reader.begin_object().ok());
  std::string keys;
  while (true) {
    auto key = reader.next_key();
    ASSERT_TRUE(key.ok());
    // The outer result was checked above. This tests the optional inside it, which is empty at the
    // closing brace.
    if (!*key) break;
    keys += **key;
    // The value is not used, but it must be read, since the next key comes only after it.
    ASSERT_TRUE(reader.read_value().ok());
  }
  // Both `b` keys appear, in the order written. json::parse would sort the names and keep one `b`.
  EXPECT_EQ(keys, "bab");
  EXPECT_TRUE(reader.finish().ok());
}

TEST(ReaderTest, ReadsJsonLinesAndDropsAnUnterminatedLast) {
  // The second line ends in `\r\n`, and the carriage return left before the line feed counts as
  // plain whitespace. The third has no line feed, so it is dropped without an error although it
  // breaks off inside a string.
  auto values =
      json::parse_lines("{\"type\":\"started\",\"job\":\"a\"}\n[1, 2.0]\r\n{\"type\":\"fin");
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 2U);
  EXPECT_EQ(json::to_text((*values)[0]), R"({"job":"a","type":"started"})");
  EXPECT_EQ(json::to_text((*values)[1]), "[1,2.0]");

  EXPECT_TRUE(json::parse_lines("").ok());
  // It is the line feed that completes a line, not the syntax: `null` is a whole value, yet it is
  // dropped for want of one.
  EXPECT_TRUE(json::parse_lines("null").value().empty());

  struct Case {
    std::string_view text;
    std::size_t line;
    std::string_view error;
  };
  const Case failures[] = {
      {"1\n\n2\n", 2, "EOF while parsing a value at line 1 column 0"},
      {"1\n2\n[1,\n", 3, "EOF while parsing a value at line 1 column 3"},
      {"{}\n{} {}\n", 2, "trailing characters at line 1 column 4"},
  };
  for (const Case& c : failures) {
    auto result = json::parse_lines(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().line, c.line) << c.text;
    EXPECT_EQ(result.error().error.text(), c.error) << c.text;
  }
}

// Random values written as text read back equal, doubles bit for bit.
Value random_value(std::mt19937_64& random, int depth) {
  // Kinds 6 and 7 are the list and the object. Past depth 3 only the six plain kinds can be drawn,
  // so at most four containers nest and the recursion ends.
  const int kind = static_cast<int>(random() % (depth > 3 ? 6 : 8));
  switch (kind) {
    case 0:
      return nullptr;
    case 1:
      return random() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(random());
    case 3:
      return random();
    // About half of these unsigned values lie above the signed range, so the large integers are
    // covered as well.
    case 4: {
      // Random bits reach every exponent, including the smallest and largest doubles. NaN and the
      // infinities have no JSON form, so 0.5 takes their place.
      double d = std::bit_cast<double>(random());
      return std::isfinite(d) ? d : 0.5;
    }
    case 5: {
      // The pieces cover a plain letter, the two characters that need a backslash, a control
      // character, and UTF-8 sequences of two and four bytes. Whole sequences are joined, so the
      // text is always valid UTF-8.
      static constexpr std::array<std::string_view, 6> kPieces = {
          "a", "\"", "\\", "\x01", "\xc2\xb5", "\xf0\x9f\x98\x80"};
      std::string s;
      for (std::uint64_t n = random() % 6; n > 0; --n) s += kPieces[random() % kPieces.size()];
      return s;
    }
    case 6: {
      json::Array a;
      // Between zero and three elements, so empty lists occur too. The depth passed down is what
      // stops the recursion.
      for (std::uint64_t n = random() % 4; n > 0; --n) a.push_back(random_value(random, depth + 1));
      return a;
    }
    default: {
      json::Object o;
      for (std::uint64_t n = random() % 4; n > 0; --n) {
        // Up to three members draw from the five names `a` to `e`, so a name can be drawn twice.
        o.set(std::string(1, static_cast<char>('a' + random() % 5)),
              random_value(random, depth + 1));
      }
      return o;
    }
  }
}

TEST(ReaderTest, WrittenValuesReadBackEqual) {
  // The fixed seed gives the same sequence of numbers on every run, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (int i = 0; i < 3000; ++i) {
    const Value value = random_value(random, 0);
    const std::string text = json::to_text(value);
    auto back = json::parse(text);
    // The streamed part runs only when the assertion fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().text();
    ASSERT_EQ(*back, value) << text;
  }
  // Doubles in both written forms, the event form through the writer.
  for (int i = 0; i < 100000; ++i) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    std::string event;
    // The writer appends the number to the string it was given, and the loop below reads that form
    // and the generic one in the same way.
    json::Writer(event).number(d);
    for (const std::string& text : {json::to_text(d), event}) {
      auto back = json::parse(text);
      // The text must come back as a double. If a whole number were written without a fraction or
      // exponent, it would be read as an integer and fail here.
      ASSERT_TRUE(back.ok() && back->if_double() != nullptr) << text;
      // The bits are compared because `==` treats -0.0 and 0.0 as equal.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*back->if_double()), std::bit_cast<std::uint64_t>(d))
          << text;
    }
  }
}

}  // namespace

namespace {

// Numbers inside a list take a one-pass reading where they can; every text reads there as it
// reads alone, bit for bit and as the same kind (integer or double), and a faulty one fails alike.
TEST(ReaderTest, NumbersInListsReadAsAlone) {
  // The rows crowd the points where a fast reading could go wrong. 1e22 is the last power of ten
  // that a double holds exactly, and 1e23 is not. 9007199254740993 is 2^53 + 1: exact as an
  // integer, but with `.0` it lies between two doubles and must be rounded.
  const std::string texts[] = {
      "0",
      "-0",
      "0.0",
      "-0.0",
      "7",
      "-7",
      "1.5",
      "0.1",
      "0.30000000000000004",
      "7.1234567",
      "123456789",
      "1e22",
      "1e23",
      "1E-22",
      "1e-23",
      "2.5e+3",
      "9007199254740992.0",
      "9007199254740993.0",
      "9007199254740993",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "1234567890123456789.5",
      "12345678901234567890",
      "0.0000000000000000000000001",
      "4.9e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "1e400",
      "-1e-400",
      "1e0000000000000000001",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "1e+",
      "-x",
      "1.5e3.5",
      "00.1",
  };
  for (const std::string& text : texts) {
    // Adds the text to the report of any check that fails in this round, so the checks below need
    // not print it.
    SCOPED_TRACE(text);
    const auto alone = json::parse(text);
    std::string list = "[";
    // The text appears twice so that the number is read once before a comma and once before the
    // closing bracket.
    list.append(text).append(", ").append(text).append("]");
    const auto listed = json::parse(list);
    // Only success or failure is compared, not the messages, since the extra bytes of the list
    // shift the columns.
    ASSERT_EQ(alone.ok(), listed.ok());
    if (!alone.ok()) continue;
    const json::Array& elements = *listed->if_array();
    ASSERT_EQ(elements.size(), 2U);
    // The kind is checked by itself, so the test does not rely on equality to tell an integer from
    // a double.
    EXPECT_EQ(elements[0].type(), alone->type());
    EXPECT_EQ(elements[0], *alone);
    if (const double* d = alone->if_double()) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*elements[0].if_double()),
                std::bit_cast<std::uint64_t>(*d));
    }
  }
  // Random decimals of up to 20 digits with exponents around the exact powers of ten.
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    // Adding 1 gives a whole part from 1 to 1000000000, never zero.
    text += std::to_string(random() % 1000000000 + 1);
    if (random() % 2 == 0) text.append(".").append(std::to_string(random() % 100000000000ULL));
    if (random() % 2 == 0) {
      // The exponent runs from -30 to 29. The cast comes before the subtraction because the
      // remainder is unsigned, and going below zero would wrap to a huge number.
      text.append("e").append(std::to_string(static_cast<int>(random() % 60) - 30));
    }
    const auto alone = json::parse(text);
    std::string list = "[";
    list.append(text).append("]");
    const auto listed = json::parse(list);
    // No text here can be out of range: the largest is about 1e9 times 1e29, far below the limit
    // of a double. Both readings must therefore succeed.
    ASSERT_TRUE(alone.ok() && listed.ok()) << text;
    ASSERT_EQ((*listed->if_array())[0], *alone) << text;
  }
}

}  // namespace
