/*
 * Converts a strategy bundle, a body with its signature, between JSON text and typed members.
 * Parsing runs top down: the text becomes a JSON value, the bundle's table hands the body to its
 * own table, and that one hands maps and lists to readers for their entries. Writing goes the
 * other way through to_value, which builds objects member by member in a fixed order. The tables
 * and the writing functions name the same members separately, so a change to a member has to be
 * made in both.
 */
#include "qz_core/bundle.hpp"

#include "record_reader.hpp"

namespace qz::core {

namespace {

using detail::Field;
using detail::optional;
using detail::Presence;
using detail::RecordLayout;
using detail::set;
using json::Duplicates;
using json::Read;
using json::Value;

// The offset is not kept: "2026-01-02T10:00:00+02:00" is stored as 08:00 UTC and written back as
// "2026-01-02T08:00:00Z". A string that is no valid time gets the time parser's message, placed at
// the end of the value.
Read<Timestamp> read_timestamp(const Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "an RFC 3339 date and time string"));
  auto t = parse_rfc3339(v.as_string());
  if (!t) return std::unexpected(json::Error{t.error(), v.end});
  return *t;
}

// setup_filter_name is the one member marked Default; cell_value leaves it out when it is absent,
// so a written cell can be read again.
const RecordLayout<RsiWaveCellParams, 7> kCell{
    "struct RsiWaveCellParams",
    "struct RsiWaveCellParams with 7 elements",
    {{
        {"rsi_threshold", set<&RsiWaveCellParams::rsi_threshold, &json::read_f64>},
        {"rr", set<&RsiWaveCellParams::rr, &json::read_f64>},
        {"min_confidence", set<&RsiWaveCellParams::min_confidence, &json::read_f64>},
        {"setup_filter", set<&RsiWaveCellParams::setup_filter, &json::read_u8>},
        {"sl_atr_k", set<&RsiWaveCellParams::sl_atr_k, &json::read_f64>},
        {"fixed_sl_pips", set<&RsiWaveCellParams::fixed_sl_pips, &json::read_f64>},
        {"setup_filter_name", set<&RsiWaveCellParams::setup_filter_name, &optional<&json::read_string>>,
         Presence::Default},
    }},
};

// Binds the table to a plain function, because read_map takes its entry reader as a template
// argument.
Read<RsiWaveCellParams> read_cell(const Value& v) { return detail::read_record(v, kCell, Duplicates::Reject); }

// strategy, confirm_strategy and timeframe are read as plain strings, so a name that StrategyType
// or Timeframe does not know is still accepted at this point.
const RecordLayout<ForexSurvivor, 7> kSurvivor{
    "struct ForexSurvivor",
    "struct ForexSurvivor with 7 elements",
    {{
        {"strategy", set<&ForexSurvivor::strategy, &json::read_string>},
        {"confirm_strategy", set<&ForexSurvivor::confirm_strategy, &optional<&json::read_string>>, Presence::Default},
        {"timeframe", set<&ForexSurvivor::timeframe, &json::read_string>},
        {"pf", set<&ForexSurvivor::pf, &json::read_f64>},
        {"trades", set<&ForexSurvivor::trades, &json::read_u32>},
        {"win_rate", set<&ForexSurvivor::win_rate, &json::read_f64>},
        {"note", set<&ForexSurvivor::note, &optional<&json::read_string>>, Presence::Default},
    }},
};

Read<ForexSurvivor> read_survivor(const Value& v) { return detail::read_record(v, kSurvivor, Duplicates::Reject); }

// A key given twice keeps its later entry, as in any map.
template <auto Reader>
auto read_map(const Value& v) -> Read<std::map<std::string, typename decltype(Reader(v))::value_type>> {
  // Only the object form is taken; an empty object gives an empty map.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  // Reader returns a Read, and value_type is what it holds on success, so the map's element type
  // follows from the reader.
  std::map<std::string, typename decltype(Reader(v))::value_type> out;
  for (const auto& m : v.as_object()) {
    auto r = Reader(m.value);
    // One bad entry fails the whole map; the entries read before it are dropped.
    if (!r) return std::unexpected(std::move(r).error());
    // insert_or_assign lets the later entry win: {"a": 1, "a": 2} ends with 2, where emplace would
    // keep 1.
    out.insert_or_assign(m.key, std::move(r).value());
  }
  return out;
}

// The parameter names are free, so this is a map of numbers and not a table of members. The object
// check comes before read_map, which has the same one, so that the error names the struct instead
// of "a map".
Read<GoldEwRsiParams> read_gold(const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct GoldEwRsiParams"));
  auto params = read_map<&json::read_f64>(v);
  if (!params) return std::unexpected(std::move(params).error());
  return GoldEwRsiParams{std::move(params).value()};
}

Read<std::vector<std::string>> read_strings(const Value& v) { return json::read_list(v, json::read_string); }

// None of the ten rows is marked Default, unlike the optional members inside cells and survivors.
// cell_params and survivor_cell_params share read_cell and so have the same entry form.
const RecordLayout<BundleBody, 10> kBody{
    "struct BundleBody",
    "struct BundleBody with 10 elements",
    {{
        {"schema_version", set<&BundleBody::schema_version, &json::read_u32>},
        {"min_binary_version", set<&BundleBody::min_binary_version, &json::read_string>},
        {"bundle_version", set<&BundleBody::bundle_version, &json::read_u64>},
        {"generated_at", set<&BundleBody::generated_at, &read_timestamp>},
        {"expires_at", set<&BundleBody::expires_at, &read_timestamp>},
        {"cell_params", set<&BundleBody::cell_params, &read_map<&read_cell>>},
        {"survivor_cell_params", set<&BundleBody::survivor_cell_params, &read_map<&read_cell>>},
        {"forex_survivors", set<&BundleBody::forex_survivors, &read_map<&read_survivor>>},
        {"rsi_wave_exclusions", set<&BundleBody::rsi_wave_exclusions, &read_strings>},
        {"gold_ewrsi_params", set<&BundleBody::gold_ewrsi_params, &read_gold>},
    }},
};

Read<BundleBody> read_body(const Value& v) { return detail::read_record(v, kBody, Duplicates::Reject); }

// The signature is carried as the text that was given; reading it does not relate it to the body.
const RecordLayout<StrategyBundle, 2> kBundle{
    "struct StrategyBundle",
    "struct StrategyBundle with 2 elements",
    {{
        {"body", set<&StrategyBundle::body, &read_body>},
        {"signature", set<&StrategyBundle::signature, &json::read_string>},
    }},
};

// ---- writing ----

void add(json::Object& o, std::string key, Value v) { o.push_back(json::Member{std::move(key), std::move(v), {}}); }

// An absent text leaves its key out altogether; no null is written.
void add_optional(json::Object& o, std::string key, const std::optional<std::string>& v) {
  if (v) add(o, std::move(key), Value(*v));
}

// Members appear in the order of these calls, which matches the rows of kCell. Reordering them
// changes the written text.
Value cell_value(const RsiWaveCellParams& c) {
  json::Object o;
  add(o, "rsi_threshold", c.rsi_threshold);
  add(o, "rr", c.rr);
  add(o, "min_confidence", c.min_confidence);
  add(o, "setup_filter", static_cast<std::uint64_t>(c.setup_filter));
  add(o, "sl_atr_k", c.sl_atr_k);
  add(o, "fixed_sl_pips", c.fixed_sl_pips);
  add_optional(o, "setup_filter_name", c.setup_filter_name);
  return Value(std::move(o));
}

Value survivor_value(const ForexSurvivor& s) {
  json::Object o;
  add(o, "strategy", s.strategy);
  add_optional(o, "confirm_strategy", s.confirm_strategy);
  add(o, "timeframe", s.timeframe);
  add(o, "pf", s.pf);
  add(o, "trades", static_cast<std::uint64_t>(s.trades));
  add(o, "win_rate", s.win_rate);
  add_optional(o, "note", s.note);
  return Value(std::move(o));
}

// std::map iterates in ascending key order, so the output does not depend on the order of
// insertion or of the text once read: entries given as "b", "a" are written as "a", "b".
template <class T, class F>
Value map_value(const std::map<std::string, T>& m, F&& item) {
  json::Object o;
  for (const auto& [key, v] : m) add(o, key, item(v));
  return Value(std::move(o));
}

// The first text in the value that is not valid UTF-8, if any.
const std::string* invalid_utf8(const Value& v) {
  // A text counts as bad when sanitizing would change it. The returned pointer leads into the
  // value itself and is good only as long as that value lives.
  if (v.is_string()) return json::sanitize_utf8(v.as_string()) == v.as_string() ? nullptr : &v.as_string();
  if (v.is_array()) {
    for (const auto& e : v.as_array()) {
      if (auto bad = invalid_utf8(e)) return bad;
    }
  }
  if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      // Keys are checked as well as values, since map keys such as cell names come from data and
      // not from this code.
      if (json::sanitize_utf8(m.key) != m.key) return &m.key;
      if (auto bad = invalid_utf8(m.value)) return bad;
    }
  }
  // Numbers, booleans and null hold no text and end up here.
  return nullptr;
}

}  // namespace

Value BundleBody::to_value() const {
  json::Object o;
  add(o, "schema_version", static_cast<std::uint64_t>(schema_version));
  add(o, "min_binary_version", min_binary_version);
  add(o, "bundle_version", bundle_version);
  add(o, "generated_at", format_rfc3339(generated_at));
  add(o, "expires_at", format_rfc3339(expires_at));
  add(o, "cell_params", map_value(cell_params, cell_value));
  add(o, "survivor_cell_params", map_value(survivor_cell_params, cell_value));
  add(o, "forex_survivors", map_value(forex_survivors, survivor_value));
  // Unlike the maps, the exclusions keep the order they have in the vector.
  json::Array exclusions(rsi_wave_exclusions.begin(), rsi_wave_exclusions.end());
  add(o, "rsi_wave_exclusions", Value(std::move(exclusions)));
  add(o, "gold_ewrsi_params", map_value(gold_ewrsi_params.params, [](double d) { return Value(d); }));
  return Value(std::move(o));
}

// Checks the whole tree before writing, so a bad text or key yields an error and no partial
// output. The error has an empty position, as there is no input text to point into. to_value alone
// makes no such check.
std::expected<std::string, json::Error> BundleBody::serialize() const {
  Value v = to_value();
  if (invalid_utf8(v)) return std::unexpected(json::Error{"a text is not valid UTF-8", {}});
  return json::to_string(v);
}

// Builds the tree only; the UTF-8 check of BundleBody::serialize is not part of this path.
Value StrategyBundle::to_value() const {
  json::Object o;
  add(o, "body", body.to_value());
  add(o, "signature", signature);
  return Value(std::move(o));
}

// Fails first on JSON syntax, then on the shape of the records. Duplicates::Reject here covers
// only "body" and "signature"; read_body, read_cell and read_survivor each pass it again for their
// own level, while read_map lets a repeated key replace the earlier one.
std::expected<StrategyBundle, json::Error> parse_strategy_bundle(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v).error());
  return detail::read_record(*v, kBundle, Duplicates::Reject);
}

}  // namespace qz::core
