/*
 * Pins the JSON layer from text to typed value and back. The writers turn numbers, strings and
 * nlohmann objects into exact text; parse builds a Value that keeps member order and duplicates;
 * outline reads the same grammar without building anything and must agree with parse on kinds and
 * errors. The typed readers then take a Value and word their errors by what they found and what
 * they expected. Error texts and positions are compared exactly, so a change in wording fails
 * here.
 */
#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <random>

namespace json = qz::core::json;

TEST(JsonWriter, NumbersFollowTheSystemForm) {
  // Whole values keep ".0" so that they read back as floats. The rows fix where the form changes:
  // 1e15 and 0.00001 are written out, 1e16 and 1e-6 take an exponent, which has a sign only when
  // positive. JSON has no NaN or infinity, so those become null.
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {-8.5e-6, "-8.5e-6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::number_text(row.value), row.text) << "value " << row.value;
  }
}

TEST(JsonWriter, PlainNumbersNeverUseAnExponent) {
  // The same values as above come out differently: 8.5e-6 is written out as 0.0000085, and
  // negative zero loses its sign.
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {8.5e-6, "0.0000085"}, {1e16, "10000000000000000.0"}, {-0.0, "0.0"}, {1.08551, "1.08551"}, {50000.0, "50000.0"},
  };
  for (const auto& row : rows) {
    std::string out;
    json::write_plain_number(out, row.value);
    EXPECT_EQ(out, row.text) << "value " << row.value;
  }
}

TEST(JsonWriter, NumbersReadBackToTheSameValue) {
  // A fixed seed gives the same 20,000 patterns on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    // Random bits rather than random numbers: they reach all exponents, very small and very large,
    // where a uniform range would hardly leave its top magnitudes.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // These are written as null, which does not read back as a number.
    if (!std::isfinite(d)) continue;
    for (bool plain : {false, true}) {
      std::string text;
      if (plain) {
        // Without an exponent a value near 1e300 takes some 300 digits, so this also makes the
        // parser read very long numbers exactly.
        json::write_plain_number(text, d);
      } else {
        json::write_number(text, d);
      }
      auto back = json::parse(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(back->as_double(), d == 0.0 ? back->as_double() : d) << text;
    }
  }
}

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControls) {
  struct Row {
    std::string input;
    const char* text;
  } rows[] = {
      {"plain", R"("plain")"},
      {"a/b", R"("a/b")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {std::string("tab\tnl\ncr\rbs\bff\f\x01\x1f"), R"("tab\tnl\ncr\rbs\bff\f\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& row : rows) {
    std::string out;
    json::write_string(out, row.input);
    EXPECT_EQ(out, row.text);
  }
}

TEST(JsonWriter, NlohmannObjectsComeOutSortedAndOrderedOnesInOrder) {
  // A list made only of pairs that start with a string becomes an object. Its keys sort by byte,
  // so the empty key comes first and "Z" comes before "a".
  nlohmann::json sorted_obj = {{"b", 1}, {"a", 2.0}, {"c", nullptr}, {"Z", -3}, {"", true}};
  EXPECT_EQ(json::to_string(sorted_obj), R"({"":true,"Z":-3,"a":2.0,"b":1,"c":null})");
  nlohmann::ordered_json ordered;
  ordered["zeta"] = 1e-6;
  ordered["alpha"] = nlohmann::ordered_json::array({1, "x", 0.5});
  // Here the order of insertion holds, and the integer 1 stays without ".0" where a float would
  // have it.
  EXPECT_EQ(json::to_string(ordered), R"({"zeta":1e-6,"alpha":[1,"x",0.5]})");
  nlohmann::json nan_value = std::nan("");
  EXPECT_EQ(json::to_string(nan_value), "null");
}

TEST(JsonParser, KeepsDuplicatesAndTextOrder) {
  auto v = json::parse(R"( {"b":1,"a":[true,null,"x"],"b":2.5} )");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  // Both "b" members are kept, so positions in as_object() follow the text and a key may occur
  // more than once.
  ASSERT_EQ(v->as_object().size(), 3u);
  EXPECT_EQ(v->as_object()[0].key, "b");
  EXPECT_EQ(v->find("b")->as_double(), 2.5);  // the last one wins on lookup
  EXPECT_EQ(json::to_string(*v), R"({"b":1,"a":[true,null,"x"],"b":2.5})");
  // Sorting also drops the earlier "b", as does the conversion to nlohmann, so both agree with
  // find().
  EXPECT_EQ(json::to_string(json::sorted(*v)), R"({"a":[true,null,"x"],"b":2.5})");
  EXPECT_EQ(json::to_nlohmann(*v)["b"], 2.5);
}

// Integers without a sign are UInt up to 2^64 - 1, negative ones Int down to -2^63, and one step
// beyond either becomes Float instead of an error. "-0" is Float because an integer cannot keep
// the sign of zero. 1e-400 is too small for a double yet is accepted, unlike 1e999.
TEST(JsonParser, NumberKinds) {
  struct Row {
    const char* text;
    json::Value::Kind kind;
  } rows[] = {
      {"0", json::Value::Kind::UInt},
      {"18446744073709551615", json::Value::Kind::UInt},
      {"18446744073709551616", json::Value::Kind::Float},
      {"-1", json::Value::Kind::Int},
      {"-9223372036854775808", json::Value::Kind::Int},
      {"-9223372036854775809", json::Value::Kind::Float},
      {"-0", json::Value::Kind::Float},
      {"1.0", json::Value::Kind::Float},
      {"1e2", json::Value::Kind::Float},
      {"1e-400", json::Value::Kind::Float},
  };
  for (const auto& row : rows) {
    auto v = json::parse(row.text);
    ASSERT_TRUE(v.has_value()) << row.text;
    EXPECT_EQ(v->kind(), row.kind) << row.text;
    EXPECT_EQ(json::outline(row.text, {}), row.kind) << row.text;
  }
}

TEST(JsonParser, ErrorsNameTheProblemAndWhereReadingStopped) {
  struct Row {
    std::string text;
    const char* error;
  } rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\n  \"a\": tru", "EOF while parsing a value at line 2 column 10"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& row : rows) {
    auto v = json::parse(row.text);
    ASSERT_FALSE(v.has_value()) << row.text;
    EXPECT_EQ(v.error().to_string(), row.error) << row.text;
    // Reading without building stops at the same place with the same words.
    auto outlined = json::outline(row.text, {});
    ASSERT_FALSE(outlined.has_value()) << row.text;
    EXPECT_EQ(outlined.error().to_string(), row.error) << row.text;
  }
}

TEST(JsonParser, NestingLimit) {
  // Exactly at the limit: 128 nested arrays are still accepted.
  std::string deep128(128, '[');
  deep128 += std::string(128, ']');
  EXPECT_TRUE(json::parse(deep128).has_value());
  std::string deep200(200, '[');
  deep200 += std::string(200, ']');
  auto v = json::parse(deep200);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

TEST(JsonParser, NestingLimitHoldsWithoutBuildingToo) {
  std::string deep200(200, '[');
  deep200 += std::string(200, ']');
  auto v = json::outline(deep200, {});
  ASSERT_FALSE(v.has_value());
  // Column 129 is the first bracket past the limit, so reading stops there and does not go through
  // the remaining ones.
  EXPECT_EQ(v.error().to_string(), "recursion limit exceeded at line 1 column 129");
}

// What a value's allocations take is counted as it is built: past the limit
// reading stops, where it got to.
TEST(JsonParser, MemoryLimit) {
  // Limits are built from sizeof so that they fit the platform's layouts. Using exactly the limit
  // is allowed; the two-member object passes at its full size and fails with one byte less. A
  // 100-character string needs 101 bytes because of its terminating null, so 100 is too little,
  // and the error falls on the closing quote at column 103.
  struct Row {
    std::string text;
    std::size_t max_bytes;
    std::string expected;  // the value, or the error
  } rows[] = {
      {"[0,0,0,0]", 4 * sizeof(json::Value), "[0,0,0,0]"},
      // the fifth element doubles the room to eight
      {"[0,0,0,0,0]", 4 * sizeof(json::Value) + 1, "memory limit exceeded at line 1 column 10"},
      {"[0,0,0,0,0]", 12 * sizeof(json::Value), "[0,0,0,0,0]"},
      {R"({"a":1,"b":2})", 2 * sizeof(json::Member), R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2})", 2 * sizeof(json::Member) - 1, "memory limit exceeded at line 1 column 12"},
      // short strings live in place; a long one takes its room
      {R"(["abc"])", sizeof(json::Value), R"(["abc"])"},
      {"[\"" + std::string(100, 'x') + "\"]", sizeof(json::Value) + 100, "memory limit exceeded at line 1 column 103"},
      {"[\"" + std::string(100, 'x') + "\"]", sizeof(json::Value) + 101, "[\"" + std::string(100, 'x') + "\"]"},
      {"{\"" + std::string(40, 'k') + "\":1}", sizeof(json::Member) + 40, "memory limit exceeded at line 1 column 45"},
  };
  for (const auto& row : rows) {
    json::ParseOptions options;
    options.max_bytes = row.max_bytes;
    auto v = json::parse(row.text, options);
    // One comparison serves both outcomes: the value written back or the error text.
    EXPECT_EQ(v ? json::to_string(*v) : v.error().to_string(), row.expected) << row.text << " within " << row.max_bytes;
  }
}

// The top-level members asked for, without building: the last of a key given
// twice, its kind and its text.
TEST(JsonOutline, NotesTheTopLevelMembersAsked) {
  const std::string text = R"( {"id":"a\"b","n":-1,"d":{"id":"inner","n":[1,2]},"n":18446744073709551615,"\u0069d":7} )";
  // The caller names the keys, and outline fills in count, kind and the begin and end offsets for
  // each.
  json::OutlineKey keys[] = {{"id"}, {"n"}, {"d"}, {"absent"}};
  auto kind = json::outline(text, keys);
  ASSERT_TRUE(kind.has_value()) << kind.error().to_string();
  EXPECT_EQ(*kind, json::Value::Kind::Object);
  // The offsets are half-open and count from the start of the whole text, including its leading
  // space, so text must outlive the lookup.
  auto text_of = [&](const json::OutlineKey& k) { return text.substr(k.begin, k.end - k.begin); };
  EXPECT_EQ(keys[0].count, 2u);  // the escaped key is the same key
  EXPECT_EQ(keys[0].kind, json::Value::Kind::UInt);
  EXPECT_EQ(text_of(keys[0]), "7");
  // Two, not three: the "n" inside "d" is nested and does not count. The kind and text come from
  // the last one, so nothing of the earlier -1 remains.
  EXPECT_EQ(keys[1].count, 2u);
  EXPECT_EQ(keys[1].kind, json::Value::Kind::UInt);
  EXPECT_EQ(text_of(keys[1]), "18446744073709551615");
  EXPECT_EQ(keys[2].count, 1u);
  EXPECT_EQ(keys[2].kind, json::Value::Kind::Object);
  EXPECT_EQ(text_of(keys[2]), R"({"id":"inner","n":[1,2]})");
  // A count of zero is how a caller sees that a key is absent.
  EXPECT_EQ(keys[3].count, 0u);

  // A value that is not an object notes nothing, and a second call starts afresh.
  EXPECT_EQ(json::outline(R"([{"id":1}])", keys), json::Value::Kind::Array);
  // The keys still held the earlier counts, and the "id" here lies inside an array, so both the
  // reset and the top-level rule are needed to get zero.
  for (const auto& k : keys) EXPECT_EQ(k.count, 0u) << k.key;
}

TEST(JsonParser, EscapesAndSurrogatePairs) {
  auto v = json::parse(R"("\u00e9\ud83d\ude00\/\n")");
  ASSERT_TRUE(v.has_value());
  // The pair d83d, de00 joins into U+1F600: 0x10000 + (0x3D << 10) + 0x200. It is stored as four
  // bytes of UTF-8, not as two separate surrogates.
  EXPECT_EQ(v->as_string(), "\xC3\xA9\xF0\x9F\x98\x80/\n");
  // The second half of a pair on its own stands for no character and is refused, not replaced.
  EXPECT_FALSE(json::parse(R"("\ude00")").has_value());
}

TEST(JsonRead, TypedReadersWordTheirErrors) {
  auto val = [](const char* text) { return json::parse(text).value(); };
  // A wrong kind is an "invalid type" and a right kind out of range an "invalid value", so 256 for
  // a u8 is a value error. There is no quiet conversion: 1.0 is refused as an integer and "5" as a
  // number. Integers are accepted where a float is wanted, as the checks after the loop show.
  struct Row {
    std::string result;
    const char* expected;
  } rows[] = {
      {json::read_u64(val("60.5")).error().message, "invalid type: floating point `60.5`, expected u64"},
      {json::read_u64(val("-1")).error().message, "invalid value: integer `-1`, expected u64"},
      {json::read_u32(val("4294967296")).error().message, "invalid value: integer `4294967296`, expected u32"},
      {json::read_u8(val("256")).error().message, "invalid value: integer `256`, expected u8"},
      {json::read_u8(val("1.0")).error().message, "invalid type: floating point `1.0`, expected u8"},
      {json::read_u8(val("-1")).error().message, "invalid value: integer `-1`, expected u8"},
      {json::read_i64(val("12345.0")).error().message, "invalid type: floating point `12345.0`, expected i64"},
      {json::read_u64(val("\"5\"")).error().message, "invalid type: string \"5\", expected u64"},
      {json::read_f64(val("null")).error().message, "invalid type: null, expected f64"},
      {json::read_bool(val("null")).error().message, "invalid type: null, expected a boolean"},
      {json::read_string(val("[1]")).error().message, "invalid type: sequence, expected a string"},
      {json::read_string(val("{}")).error().message, "invalid type: map, expected a string"},
      {json::read_string(val("true")).error().message, "invalid type: boolean `true`, expected a string"},
      {json::read_f64(val("1e16")).has_value() ? "ok" : "fail", "ok"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected);
  EXPECT_EQ(json::read_u32(val("4294967295")).value(), 4294967295u);
  EXPECT_EQ(json::read_u8(val("255")).value(), 255u);
  EXPECT_EQ(json::read_f64(val("1000")).value(), 1000.0);
  // The value remembers where it was read, so an error raised after parsing still names the place:
  // "60.5" ends at column 4. The message field alone leaves the position out.
  EXPECT_EQ(json::read_u64(val("60.5")).error().to_string(),
            "invalid type: floating point `60.5`, expected u64 at line 1 column 4");
}

// An error quotes a long string by its first 200 bytes, cut before the
// character that crosses that mark, escaped as short ones are, and its length.
TEST(JsonRead, ErrorsQuoteAnExcerptOfALongString) {
  // The mark is counted in bytes before escaping. After 198 bytes the three-byte "€" would end at
  // 201, so 198 are kept; after 197 it ends exactly at 200 and stays. In the third row the head is
  // 9 + 190 = 199 bytes, so the next "€" is cut, although the escaped quote is longer than 200.
  struct Row {
    std::string head;    // then "€" to a megabyte
    std::size_t kept;    // bytes of the string quoted
    std::string quoted;  // as the error writes them
  } rows[] = {
      {std::string(198, 'x'), 198, std::string(198, 'x')},  // "€" across the mark
      {std::string(197, 'x'), 200, std::string(197, 'x') + "\xE2\x82\xAC"},  // ending on it
      {"say \"hi\"\n" + std::string(190, 'x'), 199, "say \\\"hi\\\"\\n" + std::string(190, 'x')},
  };
  static constexpr std::string_view two[] = {"sequential", "parallel"};
  for (const auto& row : rows) {
    std::string text = row.head;
    while (text.size() < (1u << 20)) text += "\xE2\x82\xAC";
    // Gives the length of the whole string, not of the part left out.
    const std::string length = "… (" + std::to_string(text.size()) + " bytes)";
    const json::Value value(text);
    EXPECT_EQ(json::read_f64(value).error().message,
              "invalid type: string \"" + row.quoted + length + "\", expected f64");
    EXPECT_EQ(json::invalid_value(value, "a time").message,
              "invalid value: string \"" + row.quoted + length + "\", expected a time");
    // A variant name goes between backticks without escaping, so the raw bytes of the text are
    // expected here and not row.quoted.
    EXPECT_EQ(json::read_variant(value, two).error().message,
              "unknown variant `" + text.substr(0, row.kept) + length + "`, expected `sequential` or `parallel`");
  }
  // Up to the mark a string is quoted whole.
  EXPECT_EQ(json::read_u64(json::Value(std::string(200, 'y'))).error().message,
            "invalid type: string \"" + std::string(200, 'y') + "\", expected u64");
}

TEST(JsonRead, VariantsByNameOrOneMemberObject) {
  static constexpr std::string_view two[] = {"sequential", "parallel"};
  static constexpr std::string_view three[] = {"a", "b", "c"};
  auto val = [](const char* text) { return json::parse(text).value(); };
  // The result is the index of the name in the list, so the order of the list matters to callers.
  EXPECT_EQ(json::read_variant(val("\"parallel\""), two).value(), 1u);
  // The object form names the variant by its only key; null is accepted as the content.
  EXPECT_EQ(json::read_variant(val("{\"sequential\":null}"), two).value(), 0u);
  // Names match by exact case. Two choices are joined by "or", while three are listed after "one
  // of".
  EXPECT_EQ(json::read_variant(val("\"SEQUENTIAL\""), two).error().message,
            "unknown variant `SEQUENTIAL`, expected `sequential` or `parallel`");
  EXPECT_EQ(json::read_variant(val("\"d\""), three).error().message, "unknown variant `d`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json::read_variant(val("5"), two).error().message, "invalid type: integer `5`, expected string or map");
}

TEST(JsonRead, MembersRejectKnownDuplicatesOnlyWhenAsked) {
  auto v = json::parse(R"({"id":"a","x":1,"x":2,"id":"b"})").value();
  std::string id;
  // Returning true says that the key is known, false that it was not used. Only known keys count
  // as duplicates, which is why the repeated "x" passes in both modes.
  auto on_field = [&](std::string_view key, const json::Value& value) -> std::expected<bool, json::Error> {
    if (key == "id") {
      id = value.as_string();
      return true;
    }
    return false;
  };
  auto strict = json::read_members(v, "struct T", json::Duplicates::Reject, on_field);
  ASSERT_FALSE(strict.has_value());
  // Column 26 is the closing quote of the second "id" key, so the error points at the repeat and
  // not at the first.
  EXPECT_EQ(strict.error().to_string(), "duplicate field `id` at line 1 column 26");
  EXPECT_EQ(id, "a");  // the duplicate's value is never read
  // With duplicates allowed the callback runs for both "id" members in text order, so the last one
  // wins, as with find().
  ASSERT_TRUE(json::read_members(v, "struct T", json::Duplicates::Allow, on_field).has_value());
  EXPECT_EQ(id, "b");
  // The name passed in is used only to word the error when the value is not an object.
  EXPECT_EQ(json::read_members(json::parse("[]").value(), "struct T", json::Duplicates::Allow, on_field).error().message,
            "invalid type: sequence, expected struct T");
}
