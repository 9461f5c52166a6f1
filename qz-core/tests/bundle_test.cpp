/*
 * Exercises reading, canonical writing and verifying of strategy bundles, using JSON texts that
 * the tests edit as strings. Parsing gives a record whose body serializes to one fixed byte form,
 * and the signature covers that form, not the received text. The verification tests build a body,
 * sign it with the fixture's signer and call verify_bundle with an explicit time, so results don't
 * depend on the clock. Several tests pass more than one bad input at once to pin which check
 * answers first: schema before the rest, expiry before the key, the key before the signature text.
 */
#include "qz_core/bundle.hpp"

#include "qz_core/testing/bundle_signer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::core;
using namespace std::chrono;
using qz::core::testing::BundleSigner;

namespace {

// value() throws when the text doesn't parse, so a mistyped literal stops the test instead of
// yielding a wrong time. For kNow this would happen during static initialization, before a test
// runs.
Timestamp at(const char* text) { return parse_rfc3339(text).value(); }

// Changes only the first occurrence of from. A pattern that isn't found records a failure and the
// text comes back unchanged, so an edit that no longer matches the document can't pass unnoticed.
// EXPECT is used because the ASSERT macros need a function that returns void.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// Covers key order, both record forms, escapes, an omitted optional, empty
// map and list, and the number and time forms.
constexpr std::string_view kGoldenDocument = R"({
  "signature": "00",
  "body": {
    "gold_ewrsi_params": {"z": 1e-6, "a": 2, "m": -0.0, "a2": 0.1, "big": 1e16, "h": 100, "n": 0.00001},
    "schema_version": 1,
    "min_binary_version": "0.1.0",
    "bundle_version": 7,
    "generated_at": "2026-01-02T03:04:05+02:00",
    "expires_at": "2026-01-31T00:00:00.5Z",
    "cell_params": {
      "\u00e9": {"rsi_threshold": 28.5, "rr": 2, "min_confidence": 0.65, "setup_filter": 255,
                 "sl_atr_k": 1.5, "fixed_sl_pips": 0, "setup_filter_name": "\u00fc/\u007f"},
      "a": {"setup_filter_name": "q\"b\\s\t\u0001", "fixed_sl_pips": -2.5, "sl_atr_k": 1.25e-7,
            "setup_filter": 1, "min_confidence": 0.5, "rr": 3, "rsi_threshold": 30},
      "Z": [25, 3, 0.7, 0, 1.5, 12.5, ""],
      "": {"rsi_threshold": 30, "rr": 2.5, "min_confidence": 0.6, "setup_filter": 3, "sl_atr_k": 1.2,
           "fixed_sl_pips": 0, "setup_filter_name": null}
    },
    "survivor_cell_params": {},
    "forex_survivors": {
      "EURUSD:1h": {"strategy": "ema-cross", "timeframe": "1h", "pf": 1.5, "trades": 40, "win_rate": 0.55,
                    "note": null, "confirm_strategy": "rsi", "unknown": [1, 2]}
    },
    "rsi_wave_exclusions": [],
    "not_a_field": {"x": [true]}
  }
})";

// Fields come out in a fixed order whatever order they had in the input, while map keys are sorted
// by their UTF-8 bytes: empty, Z, a, then é. Whole floats gain a fraction (2 becomes 2.0), 1e16
// becomes 1e+16, and times move to UTC, so 03:04:05+02:00 becomes 01:04:05Z. A null optional is
// left out but an empty string is kept, as the entries for the empty key and Z show. Unknown
// fields disappear.
constexpr std::string_view kGoldenCanonical =
    R"({"schema_version":1,"min_binary_version":"0.1.0","bundle_version":7,)"
    R"("generated_at":"2026-01-02T01:04:05Z","expires_at":"2026-01-31T00:00:00.500Z",)"
    R"("cell_params":{)"
    R"("":{"rsi_threshold":30.0,"rr":2.5,"min_confidence":0.6,"setup_filter":3,"sl_atr_k":1.2,"fixed_sl_pips":0.0},)"
    R"("Z":{"rsi_threshold":25.0,"rr":3.0,"min_confidence":0.7,"setup_filter":0,"sl_atr_k":1.5,)"
    R"("fixed_sl_pips":12.5,"setup_filter_name":""},)"
    R"("a":{"rsi_threshold":30.0,"rr":3.0,"min_confidence":0.5,"setup_filter":1,"sl_atr_k":1.25e-7,)"
    R"("fixed_sl_pips":-2.5,"setup_filter_name":"q\"b\\s\t\u0001"},)"
    "\"\xC3\xA9\":{\"rsi_threshold\":28.5,\"rr\":2.0,\"min_confidence\":0.65,\"setup_filter\":255,\"sl_atr_k\":1.5,"
    "\"fixed_sl_pips\":0.0,\"setup_filter_name\":\"\xC3\xBC/\x7F\"}},"
    R"("survivor_cell_params":{},)"
    R"("forex_survivors":{"EURUSD:1h":{"strategy":"ema-cross","confirm_strategy":"rsi","timeframe":"1h",)"
    R"("pf":1.5,"trades":40,"win_rate":0.55}},)"
    R"("rsi_wave_exclusions":[],)"
    R"("gold_ewrsi_params":{"a":2.0,"a2":0.1,"big":1e+16,"h":100.0,"m":-0.0,"n":0.00001,"z":1e-6}})";

// A document to sign: later tests change it as text.
constexpr std::string_view kSignedDocument = R"({"body":{"schema_version":1,"min_binary_version":"0.1.0",
"bundle_version":42,"generated_at":"2026-01-01T00:00:00Z","expires_at":"2026-02-01T00:00:00Z",
"cell_params":{"XAUUSD:5m":{"rsi_threshold":30.0,"rr":2.5,"min_confidence":0.6,"setup_filter":3,"sl_atr_k":1.2,"fixed_sl_pips":0.0}},
"survivor_cell_params":{},
"forex_survivors":{"EURUSD:1h":{"strategy":"ema-cross","timeframe":"1h","pf":1.5,"trades":40,"win_rate":0.55}},
"rsi_wave_exclusions":["EURUSD:1m","GBPUSD:1m"],
"gold_ewrsi_params":{"period":14.0,"level":0.25}},"signature":"SIG"})";

// Lies between generated_at and expires_at of kSignedDocument, so an unmodified sample passes the
// expiry check.
const Timestamp kNow = at("2026-01-15T12:00:00Z");

// The signature is emptied because callers only need the body; it sits outside the body and has no
// influence on it. The result is a fresh copy that a test may alter freely.
BundleBody sample_body() {
  return parse_strategy_bundle(replaced(kSignedDocument, "SIG", "")).value().body;
}

}  // namespace

// Compares whole byte strings, since a difference of a single byte in the canonical form would
// invalidate existing signatures. A change to the expected text is therefore a change of format,
// not just of layout.
TEST(BundleCanonical, GoldenBytes) {
  auto bundle = parse_strategy_bundle(kGoldenDocument);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().to_string();
  auto bytes = bundle->body.serialize();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, kGoldenCanonical);
  EXPECT_EQ(bundle->body.generated_at, at("2026-01-02T01:04:05Z"));
  // The sign is tested on its own because -0.0 == 0.0 is true, so an ordinary comparison would
  // miss a lost minus.
  EXPECT_TRUE(std::signbit(bundle->body.gold_ewrsi_params.params.at("m")));
  // Reading the canonical form back gives the same record.
  auto again = parse_strategy_bundle(R"({"body":)" + *bytes + R"(,"signature":"00"})");
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(again->body, bundle->body);
}

// JSON has no spelling for infinity or NaN, so both are written as null rather than failing the
// call. The smallest positive double, 5e-324, must keep its value and not collapse to zero. The
// untouched generated_at shows that a default body carries the Unix epoch.
TEST(BundleCanonical, NumbersOutsideJsonRange) {
  BundleBody body;
  body.gold_ewrsi_params.params = {{"inf", std::numeric_limits<double>::infinity()},
                                   {"nan", std::numeric_limits<double>::quiet_NaN()},
                                   {"tiny", 5e-324}};
  auto bytes = body.serialize().value();
  EXPECT_NE(bytes.find(R"("gold_ewrsi_params":{"inf":null,"nan":null,"tiny":5e-324})"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("generated_at":"1970-01-01T00:00:00Z")"), std::string::npos) << bytes;
}

TEST(BundleCanonical, TextThatIsNotUtf8CannotBeSerialized) {
  BundleBody body = sample_body();
  // 0xC3 opens a two-byte UTF-8 sequence, and here the string ends before its second byte.
  body.rsi_wave_exclusions.push_back("bad \xC3");
  auto bytes = body.serialize();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "a text is not valid UTF-8");
  // The first bad text has to go, or the next failure would prove nothing about map keys. 0xFF
  // can't occur in UTF-8 at all.
  body.rsi_wave_exclusions.pop_back();
  body.cell_params["\xFF"] = {};
  EXPECT_FALSE(body.serialize().has_value());
}

TEST(BundleRead, RepeatedKeysInMapsKeepTheLaterEntry) {
  auto bundle = parse_strategy_bundle(replaced(
      replaced(kSignedDocument, R"("level":0.25)", R"("level":0.25,"period":21)"), R"("survivor_cell_params":{})",
      R"("survivor_cell_params":{"k":[1,1,1,1,1,1,"first"],"k":[2,2,2,2,2,2,null]})"));
  ASSERT_TRUE(bundle.has_value()) << bundle.error().to_string();
  EXPECT_EQ(bundle->body.gold_ewrsi_params.params.at("period"), 21.0);
  ASSERT_EQ(bundle->body.survivor_cell_params.size(), 1u);
  EXPECT_EQ(bundle->body.survivor_cell_params.at("k").rr, 2.0);
  EXPECT_FALSE(bundle->body.survivor_cell_params.at("k").setup_filter_name.has_value());
}

// The expected texts include line and column, so editing kSignedDocument or the cell, even by a
// space, shifts the numbers below. A bad value is reported at its last character, a repeated field
// at the end of the second key, and a missing field at the closing brace of its record.
TEST(BundleRead, ErrorsNameTheProblemAndWhereReadingStopped) {
  const std::string cell = R"({"rsi_threshold":30,"rr":2,"min_confidence":0.6,"setup_filter":3,"sl_atr_k":1,"fixed_sl_pips":0})";
  // The text before the cell is 47 characters long, so a cell starts at column 48. For [1,2,3],
  // seven characters long, the closing bracket is at 47 + 7 = 54, the column expected below. The
  // document lacks other required fields, but reading stops at the cell before their absence
  // matters.
  auto with_cell = [&](std::string_view c) {
    return std::string(R"({"body":{"schema_version":1,"cell_params":{"k":)") + std::string(c) + "}}}";
  };
  // Most rows change one spot of a good document. The row that wraps the gold parameters in an
  // unclosed array expects the syntax error, while the next row, with a closed array, expects the
  // type error: the array is read to its end before its type is refused.
  struct Row {
    std::string text;
    std::string error;
  } rows[] = {
      {with_cell(replaced(cell, R"("rr":2)", R"("rr":2,"rr":3)")), "duplicate field `rr` at line 1 column 78"},
      {with_cell(replaced(cell, R"("setup_filter":3)", R"("setup_filter":1.0)")),
       "invalid type: floating point `1.0`, expected u8 at line 1 column 113"},
      {with_cell(replaced(cell, R"("setup_filter":3)", R"("setup_filter":256)")),
       "invalid value: integer `256`, expected u8 at line 1 column 113"},
      {with_cell(replaced(cell, R"(,"sl_atr_k":1)", "")), "missing field `sl_atr_k` at line 1 column 130"},
      {with_cell("[1,2,3]"), "invalid length 3, expected struct RsiWaveCellParams with 7 elements at line 1 column 54"},
      {with_cell("[1,2,3,4,5,6,null,8]"), "invalid length 8, expected fewer elements in array at line 1 column 67"},
      {with_cell("\"x\""), "invalid type: string \"x\", expected struct RsiWaveCellParams at line 1 column 50"},
      {replaced(kSignedDocument, R"("trades":40)", R"("trades":-1)"), "invalid value: integer `-1`, expected u32 at line 5 column 92"},
      {replaced(kSignedDocument, R"("level":0.25)", R"("level":"0.25")"),
       "invalid type: string \"0.25\", expected f64 at line 7 column 49"},
      {replaced(kSignedDocument, R"({"period")", R"([{"period")") + "]",
       "expected `,` or `]` at line 7 column 50"},
      {replaced(kSignedDocument, R"("gold_ewrsi_params":{"period":14.0,"level":0.25})", R"("gold_ewrsi_params":[14.0])"),
       "invalid type: sequence, expected struct GoldEwRsiParams at line 7 column 26"},
      {replaced(kSignedDocument, R"("survivor_cell_params":{})", R"("survivor_cell_params":[])"),
       "invalid type: sequence, expected a map at line 4 column 25"},
      {replaced(kSignedDocument, R"("expires_at":"2026-02-01T00:00:00Z")", R"("expires_at":"2026-02-01")"),
       "input contains invalid characters at line 2 column 83"},
      {replaced(kSignedDocument, R"("expires_at":"2026-02-01T00:00:00Z")", R"("expires_at":1769904000)"),
       "invalid type: integer `1769904000`, expected an RFC 3339 date and time string at line 2 column 81"},
      {replaced(kSignedDocument, R"("bundle_version":42)", R"("bundle_version":42,"bundle_version":43)"),
       "duplicate field `bundle_version` at line 2 column 36"},
      {replaced(kSignedDocument, R"(,"signature":"SIG")", ""), "missing field `signature` at line 7 column 50"},
      {std::string(kSignedDocument) + " x", "trailing characters at line 7 column 70"},
      {R"(["x"])", "invalid length 1, expected struct StrategyBundle with 2 elements at line 1 column 5"},
      {R"("bundle")", "invalid type: string \"bundle\", expected struct StrategyBundle at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& row : rows) {
    auto bundle = parse_strategy_bundle(row.text);
    ASSERT_FALSE(bundle.has_value()) << row.text;
    EXPECT_EQ(bundle.error().to_string(), row.error) << row.text;
  }
}

TEST(BundleRead, EveryRecordAlsoReadsAsAnArray) {
  // Array elements follow the field order of the canonical form, so optional fields need a null to
  // hold their place: the second item of "s" is the absent confirm_strategy. Maps and the gold
  // parameters are still given as objects here.
  auto doc = R"([[1,"0.1.0",3,"2026-01-01T00:00:00Z","2026-01-02T00:00:00Z",{},{},)"
             R"({"s":["ema",null,"1h",1.5,4,0.5,"n"]},["x"],{"p":1}],"ab"])";
  auto bundle = parse_strategy_bundle(doc);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().to_string();
  EXPECT_EQ(bundle->signature, "ab");
  EXPECT_EQ(bundle->body.bundle_version, 3u);
  EXPECT_EQ(bundle->body.forex_survivors.at("s").trades, 4u);
  EXPECT_EQ(bundle->body.forex_survivors.at("s").note, "n");
  EXPECT_FALSE(bundle->body.forex_survivors.at("s").confirm_strategy.has_value());
  EXPECT_EQ(bundle->body.rsi_wave_exclusions, std::vector<std::string>{"x"});
}

// ---- verification ----

class BundleVerify : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so the signer is shared only within one test.
  // Bodies signed by it are checked against its own public key.
  BundleSigner signer;

  // The return value can't carry a parse error, so a text that doesn't parse is recorded as a test
  // failure and an empty result is returned. text_of would print that as "ok"; the recorded
  // failure is what turns the test red.
  std::expected<void, BundleError> verify_text(std::string_view text, Timestamp now = kNow) {
    auto bundle = parse_strategy_bundle(text);
    EXPECT_TRUE(bundle.has_value()) << bundle.error().to_string();
    if (!bundle) return {};
    return verify_bundle(*bundle, signer.public_key(), now);
  }

  // The document with a signature over its own canonical body.
  std::string signed_document() {
    // Inserting the signature afterwards is possible because it is computed over the body alone.
    // sample_body parses the same constant, so the signed values match those in the text.
    return replaced(kSignedDocument, "SIG", signer.sign(sample_body()).signature);
  }

  // Turns success into "ok" so that one string comparison covers both outcomes and a mismatch
  // prints the actual error.
  static std::string text_of(const std::expected<void, BundleError>& r) {
    return r.has_value() ? "ok" : r.error().to_string();
  }
};

TEST_F(BundleVerify, SignedBodyVerifiesAsReceivedInAnyLayout) {
  std::string doc = signed_document();
  EXPECT_EQ(text_of(verify_text(doc)), "ok");
  // Spacing, key order, number spelling, offsets and unknown keys are not signed.
  std::string relaid = replaced(doc, R"("schema_version":1,"min_binary_version":"0.1.0",)", "");
  // The replacement puts min_binary_version back with other spacing and adds an unknown key
  // outside the body. schema_version returns only in the next step, at the end of the body, so the
  // field order changes too.
  relaid = replaced(relaid, R"({"body":{)", "{ \"extra\": [1, 2],\n  \"body\" : {\r\n\t\"min_binary_version\" : \"0.1.0\" ,  ");
  // 25e-2 and 14 are the same doubles as 0.25 and 14.0, so they serialize to the bytes that were
  // signed.
  relaid = replaced(relaid, R"("gold_ewrsi_params":{"period":14.0,"level":0.25})",
                    R"("gold_ewrsi_params":{"level":25e-2,"period":14},"schema_version":1,"new_field":null)");
  // 19:00 at offset -05:00 on 31 December is midnight UTC on 1 January, the same instant as
  // before.
  relaid = replaced(relaid, R"("generated_at":"2026-01-01T00:00:00Z")", R"("generated_at":"2025-12-31T19:00:00-05:00")");
  EXPECT_EQ(text_of(verify_text(relaid)), "ok") << relaid;
  // Upper-case digits are accepted.
  auto bundle = parse_strategy_bundle(doc).value();
  // The cast to unsigned char is required because toupper has undefined behaviour for negative
  // values other than EOF.
  for (auto& c : bundle.signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(text_of(verify_bundle(bundle, signer.public_key(), kNow)), "ok");
}

// The edited texts still parse and still pass the version and expiry checks, so the signature is
// what refuses them. Order within the exclusion list counts, an empty setup_filter_name differs
// from an absent one, and one millisecond more in expires_at is enough.
TEST_F(BundleVerify, AnyChangeToASignedValueBreaksTheSignature) {
  std::string doc = signed_document();
  std::pair<std::string_view, std::string_view> changes[] = {
      {R"("level":0.25)", R"("level":0.26)"},
      {R"("EURUSD:1m","GBPUSD:1m")", R"("GBPUSD:1m","EURUSD:1m")"},
      {R"("XAUUSD:5m")", R"("XAUUSD:15m")"},
      {R"("trades":40)", R"("trades":41)"},
      {R"("fixed_sl_pips":0.0})", R"("fixed_sl_pips":0.0,"setup_filter_name":""})"},
      {R"("win_rate":0.55})", R"("win_rate":0.55,"note":"n"})"},
      {R"("bundle_version":42)", R"("bundle_version":43)"},
      {R"("expires_at":"2026-02-01T00:00:00Z")", R"("expires_at":"2026-02-01T00:00:00.001Z")"},
  };
  for (const auto& [from, to] : changes) {
    EXPECT_EQ(text_of(verify_text(replaced(doc, from, to))), "signature verification failed") << to;
  }
  // Signed by another key.
  BundleSigner other;
  // This bundle is consistent in itself; only the public key it is checked against belongs to a
  // different signer.
  auto bundle = other.sign(sample_body());
  auto r = verify_bundle(bundle, signer.public_key(), kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), BundleError(BundleError::BadSignature{}));
}

// The other arguments are bad as well: an unreadable minimum version, a past expiry, a signature
// that isn't hex and an unreadable binary version. Getting UnsupportedSchema shows that none of
// them was judged earlier. Both 2 and 0 are tried, so lower numbers are refused like higher ones.
TEST_F(BundleVerify, SchemaIsCheckedFirst) {
  for (std::uint32_t schema : {2u, 0u}) {
    BundleBody body = sample_body();
    body.schema_version = schema;
    body.min_binary_version = "not a version";
    body.expires_at = kNow - hours{1};
    auto r = verify_bundle(StrategyBundle{body, "xyz"}, BundleKey{}, kNow, "bad");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), BundleError(BundleError::UnsupportedSchema{schema}));
    EXPECT_EQ(r.error().to_string(),
              "schema_version " + std::to_string(schema) + " not supported (binary supports 1)");
  }
}

// Without a version argument the binary counts as 0.1.0. A pre-release ranks below its release, so
// 0.1.0-rc.1 is satisfied, while build metadata counts as higher, so 0.1.0+7 is not. Parsing is
// strict: a prefix, a missing part, a leading zero or a space makes the version invalid rather
// than too new.
TEST_F(BundleVerify, MinimumBinaryVersion) {
  struct Row {
    const char* min;
    const char* result;
  } rows[] = {
      {"0.1.0", "ok"},
      {"0.0.9", "ok"},
      {"0.1.0-rc.1", "ok"},
      {"0.1.0-beta.2", "ok"},
      {"0.1.1", "bundle requires binary >= 0.1.1, this binary is 0.1.0"},
      {"1.0.0", "bundle requires binary >= 1.0.0, this binary is 0.1.0"},
      {"0.1.0+7", "bundle requires binary >= 0.1.0+7, this binary is 0.1.0"},
      {"v0.1.0", "invalid bundle min_binary_version: v0.1.0"},
      {"0.1", "invalid bundle min_binary_version: 0.1"},
      {"01.1.0", "invalid bundle min_binary_version: 01.1.0"},
      {"0.1.0 ", "invalid bundle min_binary_version: 0.1.0 "},
      {"0. 1.0", "invalid bundle min_binary_version: 0. 1.0"},
  };
  for (const auto& row : rows) {
    BundleBody body = sample_body();
    body.min_binary_version = row.min;
    // Signing happens after the edit, so the signature fits the changed body and the version alone
    // decides the result.
    EXPECT_EQ(text_of(verify_bundle(signer.sign(body), signer.public_key(), kNow)), row.result) << row.min;
  }
  BundleBody body = sample_body();
  body.min_binary_version = "0.1.1";
  auto r = verify_bundle(signer.sign(body), signer.public_key(), kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), BundleError(BundleError::BinaryTooOld{"0.1.1", "0.1.0"}));
  // The application's own version is checked before the bundle's.
  body.min_binary_version = "x";
  EXPECT_EQ(text_of(verify_bundle(signer.sign(body), signer.public_key(), kNow, "0.1")), "invalid binary version: 0.1");
  // With a readable binary version the same body now fails on its own minimum version, which
  // confirms that the previous error hid this one.
  EXPECT_EQ(text_of(verify_bundle(signer.sign(body), signer.public_key(), kNow, "0.2.0")),
            "invalid bundle min_binary_version: x");
}

// The limit is inclusive: a bundle is valid at exactly expires_at and expired one nanosecond
// later. The same signed bundle is used for both calls, so only the time differs.
TEST_F(BundleVerify, ExpiryAgainstTheGivenTime) {
  BundleBody body = sample_body();
  body.expires_at = at("2026-01-31T00:00:00Z");
  auto bundle = signer.sign(body);
  EXPECT_EQ(text_of(verify_bundle(bundle, signer.public_key(), body.expires_at)), "ok");
  auto r = verify_bundle(bundle, signer.public_key(), body.expires_at + nanoseconds{1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), BundleError(BundleError::Expired{body.expires_at}));
  EXPECT_EQ(r.error().to_string(), "bundle expired at 2026-01-31 00:00:00 UTC");

  body.expires_at = at("2026-01-31T00:00:00.5Z");
  // kNow plus 30 days is noon on 14 February, past the expiry. The message shows the fraction as
  // .500, whereas a whole second is printed without one.
  EXPECT_EQ(text_of(verify_bundle(signer.sign(body), signer.public_key(), kNow + days{30})),
            "bundle expired at 2026-01-31 00:00:00.500 UTC");
  // Expiry is decided before the signature is looked at.
  EXPECT_EQ(text_of(verify_bundle(StrategyBundle{body, "zz"}, BundleKey{2}, kNow + days{30})),
            "bundle expired at 2026-01-31 00:00:00.500 UTC");
}

// A signature is 64 bytes, hence 128 hex digits. Positions in the messages count from zero and the
// first bad character is the one reported, so x is named and not the y at the end. An even number
// of good digits passes the hex step and then fails on length: 126 digits are 63 bytes, an empty
// text is none, 130 digits are 65.
TEST_F(BundleVerify, SignatureHex) {
  std::string good = signer.sign(sample_body()).signature;
  ASSERT_EQ(good.size(), 128u);
  std::string with_g = good;
  with_g[5] = 'g';
  struct Row {
    std::string signature;
    const char* result;
  } rows[] = {
      {good.substr(0, 127), "invalid signature hex: Odd number of digits"},
      {with_g, "invalid signature hex: Invalid character 'g' at position 5"},
      {"0g" + good.substr(2), "invalid signature hex: Invalid character 'g' at position 1"},
      {"x" + good.substr(0, 126) + "y", "invalid signature hex: Invalid character 'x' at position 0"},
      {good.substr(0, 126), "invalid signature hex: expected 64 bytes"},
      {"", "invalid signature hex: expected 64 bytes"},
      {good + "00", "invalid signature hex: expected 64 bytes"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text_of(verify_bundle(StrategyBundle{sample_body(), row.signature}, signer.public_key(), kNow)),
              row.result)
        << row.signature;
  }
}

// A key is the y coordinate in little-endian order, with the top bit of the last byte holding the
// sign of x. That is why byte 0 sets small values and byte 31 is changed for the large value and
// the sign. The signature "bad" has an odd number of digits, so the error would be a different one
// if it were read first.
TEST_F(BundleVerify, KeyThatIsNoCurvePointIsRefusedBeforeTheSignature) {
  auto bundle = signer.sign(sample_body());
  BundleKey y2{2};                 // y = 2 is not on the curve
  BundleKey big;                   // y = 2^255 - 1 is not below p
  big.fill(0xFF);
  big[31] = 0x7F;
  BundleKey negative_zero{1};      // y = 1 gives x = 0, which has no negative
  negative_zero[31] = 0x80;
  for (const auto& key : {y2, big, negative_zero}) {
    auto r = verify_bundle(StrategyBundle{bundle.body, "bad"}, key, kNow);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid verify key");
  }
  // Points that decode are accepted as keys; the signature then decides.
  BundleKey y3{3};
  // Differs from negative_zero only in the sign bit, which shows that the bit was the reason for
  // the refusal above.
  BundleKey y1{1};
  for (const auto& key : {y3, y1}) {
    EXPECT_EQ(text_of(verify_bundle(bundle, key, kNow)), "signature verification failed");
  }
}

TEST_F(BundleVerify, BodyThatCannotBeWrittenIsASerializeError) {
  BundleBody body = sample_body();
  body.rsi_wave_exclusions.push_back("\xC3");
  // The signature comes from the intact body so that it is well-formed hex. The changed body then
  // fails while its bytes are being produced, before there is anything to compare the signature
  // with.
  auto r = verify_bundle(StrategyBundle{body, signer.sign(sample_body()).signature}, signer.public_key(), kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "body serialization failed: a text is not valid UTF-8");
}

TEST(BundleKeys, BuiltInKeyAndKeysFromHex) {
  auto builtin = builtin_bundle_key();
  EXPECT_EQ(bundle_key_from_hex(kBundlePublicKeyHex).value(), builtin);
  EXPECT_NE(builtin, BundleKey{});
  // The built-in key is a usable key: it gets as far as the signature.
  BundleBody body = sample_body();
  // 128 zeros decode to 64 bytes, so the hex and length checks pass and the signature itself is
  // rejected.
  auto r = verify_bundle(StrategyBundle{body, std::string(128, '0')}, builtin, kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "signature verification failed");

  // 62 digits are 31 bytes, one short of a key. Three digits fail earlier, while the hex is being
  // decoded.
  EXPECT_EQ(bundle_key_from_hex(std::string(62, 'a')).error(), "expected 32 bytes");
  EXPECT_EQ(bundle_key_from_hex("abc").error(), "Odd number of digits");
}

TEST(BundleErrors, DisplayAndDebugForms) {
  struct Row {
    BundleError error;
    const char* display;
    const char* debug;
  } rows[] = {
      {BundleError::UnsupportedSchema{2}, "schema_version 2 not supported (binary supports 1)", "UnsupportedSchema(2)"},
      {BundleError::BinaryTooOld{"0.1.1", "0.1.0"}, "bundle requires binary >= 0.1.1, this binary is 0.1.0",
       R"(BinaryTooOld { required: "0.1.1", current: "0.1.0" })"},
      {BundleError::Expired{at("2026-01-31T00:00:00.000123Z")}, "bundle expired at 2026-01-31 00:00:00.000123 UTC",
       "Expired(2026-01-31T00:00:00.000123Z)"},
      {BundleError::InvalidSignatureHex{"Odd number of digits"}, "invalid signature hex: Odd number of digits",
       R"(InvalidSignatureHex("Odd number of digits"))"},
      {BundleError::BadSignature{}, "signature verification failed", "BadSignature"},
      {BundleError::InvalidVerifyKey{}, "invalid verify key", "InvalidVerifyKey"},
      {BundleError::Serialize{json::Error{"oops", {}}}, "body serialization failed: oops",
       R"(Serialize(Error("oops", line: 0, column: 0)))"},
      {BundleError::InvalidBinaryVersion{"x"}, "invalid binary version: x", R"(InvalidBinaryVersion("x"))"},
      {BundleError::InvalidBundleVersion{"v\"1"}, "invalid bundle min_binary_version: v\"1",
       R"(InvalidBundleVersion("v\"1"))"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.to_string(), row.display);
    EXPECT_EQ(row.error.debug_string(), row.debug);
  }
}
