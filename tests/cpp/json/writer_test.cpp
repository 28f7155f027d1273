// The streaming writer: event lines in the order given, the indented layout, escapes, number
// forms, large lists, and calls out of place.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/numbers.h"
#include "json/reader.h"

namespace {

using json::Writer;

TEST(WriterTest, EventLinesKeepTheGivenOrderAndNoWhiteSpace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string finished;
  Writer(finished)
      .begin_object()
      .key("type")
      .string("finished")
      .key("stopped")
      .null()
      .key("seconds")
      .number(1.5)
      .end_object();
  EXPECT_EQ(finished, R"({"type":"finished","stopped":null,"seconds":1.5})");

  std::string event;
  Writer w(event);
  w.begin_object().key("type").string("s_parameters").key("wavelength_um").number(1.55);
  w.key("ports").begin_array().end_array();
  w.key("effective_indices").number_array(std::vector<double>{2.0, nan, 1e-7});
  w.key("cells").begin_array().integer(3U).integer(std::uint64_t{4}).end_array();
  w.key("s").begin_array().begin_array().begin_array().number(0.5).number(-0.0).end_array();
  w.end_array().end_array();
  w.key("raster").begin_object().key("nx").integer(2).key("ny").integer(1);
  w.key("values").number_array(std::vector<float>{0.1F, std::numeric_limits<float>::infinity()});
  w.end_object().key("last").boolean(true).key("point").integer(-3).end_object();
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(event, R"({"type":"s_parameters","wavelength_um":1.55,"ports":[],)"
                   R"("effective_indices":[2.0,null,1e-7],"cells":[3,4],"s":[[[0.5,-0.0]]],)"
                   R"("raster":{"nx":2,"ny":1,"values":[0.1,null]},"last":true,"point":-3})");
}

TEST(WriterTest, DoubleForms) {
  struct Case {
    json::DoubleForm form;
    std::string_view text;
  };
  const Case cases[] = {
      {json::DoubleForm::kEvent, "[1e16,1.5e-6,100.0,0.1,null]"},
      {json::DoubleForm::kGeneric, "[1e+16,1.5e-6,100.0,0.10000000149011612,null]"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer(out, c.form)
        .begin_array()
        .number(1e16)
        .number(1.5e-6)
        .number(100.0)
        .number(0.1F)
        .number(std::numeric_limits<double>::infinity())
        .end_array();
    EXPECT_EQ(out, c.text);
  }
}

TEST(WriterTest, TextsAreEscapedAndNeverBreakALine) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xc2\xb5m \xce\xb1 \xf0\x9f\x98\x80", "\"\xc2\xb5m \xce\xb1 \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 each become U+FFFD, so the text stays valid.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer(out).string(c.text);
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    ASSERT_TRUE(json::parse(out).ok()) << out;
  }
  // Names are texts too.
  std::string out;
  Writer(out).begin_object().key("a\nb").integer(1).end_object();
  EXPECT_EQ(out, R"({"a\nb":1})");
}

TEST(WriterTest, IndentedLayout) {
  std::string meta;
  Writer(meta, json::DoubleForm::kEvent, json::Layout::kIndented)
      .begin_object()
      .key("quenlight")
      .string("0.5.3")
      .key("job")
      .string("ring")
      .key("started")
      .string("2024-05-01T12:30:05Z")
      .key("threads")
      .integer(16)
      .end_object();
  EXPECT_EQ(meta,
            "{\n"
            "  \"quenlight\": \"0.5.3\",\n"
            "  \"job\": \"ring\",\n"
            "  \"started\": \"2024-05-01T12:30:05Z\",\n"
            "  \"threads\": 16\n"
            "}");

  std::string nested;
  json::Object inner{{"c", json::Array{}}, {"d", json::Object{}}};
  Writer(nested, json::DoubleForm::kGeneric, json::Layout::kIndented)
      .begin_object()
      .key("a")
      .begin_array()
      .integer(1)
      .value(inner)
      .end_array()
      .end_object();
  EXPECT_EQ(nested,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": [],\n"
            "      \"d\": {}\n"
            "    }\n"
            "  ]\n"
            "}");
}

// A large list of single-precision values written in one go is valid JSON whose numbers read
// back as the same floats.
TEST(WriterTest, LargeFloatListsReadBack) {
  std::mt19937 random(3);
  std::vector<float> values(100000);
  for (float& v : values) {
    do {
      v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    } while (!std::isfinite(v));
  }
  std::string line;
  Writer(line).begin_object().key("values").number_array(values).end_object();
  ASSERT_TRUE(json::parse(line).ok());

  const char* p = line.data() + line.find('[') + 1;
  const char* const end = line.data() + line.size();
  for (const float expected : values) {
    float back = 0;
    auto [next, ec] = std::from_chars(p, end, back);
    ASSERT_EQ(ec, std::errc());
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(expected));
    p = next + 1;  // the comma, or the closing bracket after the last value
  }
  EXPECT_EQ(std::string_view(p - 1, static_cast<std::size_t>(end - p + 1)), "]}");
}

// A float list comes out as the same floats written one by one, with runs of one value (which
// the list writes from the text of the first), NaNs of any bits, signed zeros and infinities.
TEST(WriterTest, FloatListsAreTheirValuesOneByOne) {
  std::mt19937 random(9);
  std::vector<float> values;
  const float specials[] = {0.0F,
                            -0.0F,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            1e-7F,
                            3.4028235e38F};
  while (values.size() < 50000) {
    float v = specials[random() % std::size(specials)];
    if (random() % 2 == 0) v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    values.insert(values.end(), 1 + random() % 40, v);  // a run
    if (random() % 3 == 0) values.back() = -values.back();
  }
  std::string one_by_one;
  Writer w(one_by_one);
  w.begin_array();
  for (const float v : values) w.number(v);
  w.end_array();
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, values.size()}) {
    std::string list;
    Writer(list).number_array(std::span<const float>(values.data(), n));
    std::string expected = "[";
    if (n == values.size()) expected = one_by_one;
    if (n == 1) expected = "[" + numbers::json_event(values[0]) + "]";
    if (n == 0) expected = "[]";
    EXPECT_EQ(list, expected) << n;
  }
}

// A large list of values (a raster read back, with runs of one double, other kinds between them
// and nested lists) comes out as its elements written one at a time; so does a list of doubles.
TEST(WriterTest, LargeValueListsAreTheirElementsOneByOne) {
  std::mt19937_64 random(13);
  json::Array elements;
  std::vector<double> doubles;
  while (elements.size() < 40000) {
    double v = std::bit_cast<double>(random());
    if (random() % 3 == 0) v = static_cast<float>(random() % 1000) / 7.0F;
    if (random() % 11 == 0) v = random() % 2 == 0 ? -0.0 : std::numeric_limits<double>::quiet_NaN();
    const std::size_t run = 1 + random() % 30;
    for (std::size_t i = 0; i < run; ++i) {
      elements.emplace_back(v);
      doubles.push_back(v);
    }
    switch (random() % 8) {
      case 0:
        elements.emplace_back(static_cast<std::int64_t>(random() % 100));
        break;
      case 1:
        elements.emplace_back("a, b");
        break;
      case 2:
        elements.emplace_back(json::Array{1.5, json::Array{}, nullptr});
        break;
      default:
        break;
    }
  }
  for (const json::DoubleForm form : {json::DoubleForm::kGeneric, json::DoubleForm::kEvent}) {
    std::string one_by_one = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) one_by_one += ',';
      Writer(one_by_one, form).value(elements[i]);
    }
    one_by_one += ']';
    std::string whole;
    Writer(whole, form).value(json::Value(elements));
    EXPECT_EQ(whole, one_by_one);

    std::string numbers_one_by_one;
    Writer w(numbers_one_by_one, form);
    w.begin_array();
    for (const double v : doubles) w.number(v);
    w.end_array();
    std::string list;
    Writer(list, form).number_array(doubles);
    EXPECT_EQ(list, numbers_one_by_one);
  }
}

TEST(WriterTest, CallsOutOfPlaceAreInvariantFailures) {
  const std::function<void(Writer&)> misuses[] = {
      [](Writer& w) { w.begin_object().integer(1); },             // a value without its key
      [](Writer& w) { w.begin_object().key("a").key("b"); },      // a key without its value
      [](Writer& w) { w.begin_array().key("a"); },                // a key in a list
      [](Writer& w) { w.key("a"); },                              // a key outside any object
      [](Writer& w) { w.begin_array().end_object(); },            // the wrong end
      [](Writer& w) { w.begin_object().key("a").end_object(); },  // a member without a value
      [](Writer& w) { w.end_array(); },                           // an end with nothing open
      [](Writer& w) { w.null().null(); },                         // a second top-level value
  };
  for (const auto& misuse : misuses) {
    std::string out;
    Writer w(out);
    EXPECT_THROW(misuse(w), core::InvariantFailure);
  }
}

}  // namespace
