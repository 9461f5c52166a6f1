/*
 * Checks the logger from the setting's text to the finished line. Settings come from two plain
 * strings, the filter value and the colour switch, so no environment variable is touched; the
 * resulting filter is asked about events directly. Line tests either call format_line or send
 * events through a LineSink into a temporary file that read_all reads back. The test of long texts
 * swaps the process-wide sink, which has to be put back before its file is closed.
 */
#include "qz_core/log.hpp"

#include "qz_core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace qz::core::log {
namespace {

// The variable name is the application's; the notices name it.
constexpr std::string_view kVariable = "KAVRIX_LOG";

// One question to a filter: would the setting in value let through an event of this level, target
// and field names?
struct FilterCase {
  const char* value;  // nullptr: variable unset
  Level level;
  const char* target;
  std::vector<std::string> fields;
  bool passes;
};

// Gives each name the same value "x", since the filter cases differ only in which fields an event
// carries, not in what they hold.
std::vector<Field> fields_named(const std::vector<std::string>& names) {
  std::vector<Field> out;
  for (const auto& n : names) out.push_back(Field{n, "x"});
  return out;
}

TEST(LogFilter, TableOfSettings) {
  // Directives are separated by commas and take the form target[{field}]=level, with parts that
  // may be left out. The most specific matching target decides, so in "debug,qz_bridge=off" an
  // error from qz_bridge::server is refused while qz_engine still logs at debug.
  const std::vector<FilterCase> cases = {
      // unset: info and above everywhere
      {nullptr, Level::Info, "kavrix_desktop", {}, true},
      {nullptr, Level::Warn, "qz_bridge::server", {}, true},
      {nullptr, Level::Error, "kavrix_desktop::state", {}, true},
      {nullptr, Level::Debug, "kavrix_desktop", {}, false},
      // the application's targets at debug, nothing of others
      {"kavrix_desktop=debug", Level::Debug, "kavrix_desktop", {}, true},
      {"kavrix_desktop=debug", Level::Debug, "kavrix_desktop::commands::bundle", {}, true},
      {"kavrix_desktop=debug", Level::Trace, "kavrix_desktop", {}, false},
      {"kavrix_desktop=debug", Level::Error, "qz_bridge::server", {}, false},
      // a bare level applies to every target
      {"warn", Level::Info, "kavrix_desktop", {}, false},
      {"warn", Level::Warn, "qz_bridge::server", {}, true},
      {"warn", Level::Error, "anything", {}, true},
      {"WaRn", Level::Info, "kavrix_desktop", {}, false},
      // digits
      {"4", Level::Debug, "qz_engine", {}, true},
      {"4", Level::Trace, "qz_engine", {}, false},
      {"0", Level::Error, "qz_engine", {}, false},
      {"5", Level::Trace, "qz_engine", {}, true},
      // empty: errors only
      {"", Level::Error, "kavrix_desktop", {}, true},
      {"", Level::Warn, "kavrix_desktop", {}, false},
      // a bare target is everything of it, by name prefix
      {"qz_bridge", Level::Trace, "qz_bridge::server", {}, true},
      {"qz_bridge", Level::Error, "kavrix_desktop", {}, false},
      {"kavrix", Level::Info, "kavrix_desktop", {}, true},
      // the longest matching target decides
      {"kavrix_desktop=warn,kavrix_desktop::state=debug", Level::Debug, "kavrix_desktop::state", {}, true},
      {"kavrix_desktop=warn,kavrix_desktop::state=debug", Level::Info, "kavrix_desktop", {}, false},
      {"debug,qz_bridge=off", Level::Error, "qz_bridge::server", {}, false},
      {"debug,qz_bridge=off", Level::Debug, "qz_engine", {}, true},
      // the later of two directives for the same target wins
      {"info,warn", Level::Info, "x", {}, false},
      // a field list applies only to events carrying the field
      {"warn,kavrix_desktop[{symbol}]=debug", Level::Debug, "kavrix_desktop", {"symbol"}, true},
      {"warn,kavrix_desktop[{symbol}]=debug", Level::Debug, "kavrix_desktop", {"peer"}, false},
      {"warn,kavrix_desktop[{symbol}]=debug", Level::Warn, "kavrix_desktop", {"peer"}, true},
      // a bad directive silences everything
      {"info,bad=nonsense", Level::Error, "kavrix_desktop", {}, false},
      {"a=b=c", Level::Error, "a", {}, false},
      {"t[{symbol=debug", Level::Error, "t", {}, false},
      {"t=", Level::Error, "t", {}, false},
      // not valid Unicode: the default
      {"\xff\xfe", Level::Info, "kavrix_desktop", {}, true},
      {"\xff\xfe", Level::Debug, "kavrix_desktop", {}, false},
  };
  for (const auto& c : cases) {
    // The third argument is the colour setting, left unset here because it has no part in
    // filtering.
    Settings s = settings_from(kVariable, c.value, nullptr);
    auto fields = fields_named(c.fields);
    EXPECT_EQ(s.filter.allows(c.level, c.target, fields), c.passes)
        << "value " << (c.value ? "\"" + std::string(c.value) + "\"" : std::string("unset")) << " level "
        << level_name(c.level) << " target " << c.target << " fields " << c.fields.size();
    // may_allow is asked without the fields, so it must say yes whenever some event of that level
    // and target could pass. The opposite is not checked: it may say yes to an event that allows
    // then refuses for lack of a field.
    if (c.passes) {
      EXPECT_TRUE(s.filter.may_allow(c.level, c.target)) << (c.value ? c.value : "unset") << " " << c.target;
    }
  }
}

TEST(LogFilter, NoticesNameTheVariableAndTheWholeValue) {
  struct Case {
    const char* value;
    std::optional<std::string> notice;
  };
  // An unset, empty or well-formed value gives no notice. A bad one is quoted whole, followed by
  // the directive at fault, so the reader sees both what was set and which part failed. Bytes that
  // are not valid Unicode are not echoed.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"kavrix_desktop=debug", std::nullopt},
      {"info,bad=nonsense",
       "ignoring KAVRIX_LOG \"info,bad=nonsense\": invalid filter directive \"bad=nonsense\": unknown level "
       "\"nonsense\", expected one of off, error, warn, info, debug, trace or a digit from 0 to 5"},
      {"a=b=c", "ignoring KAVRIX_LOG \"a=b=c\": invalid filter directive \"a=b=c\": more than one '='"},
      {"t[{symbol}=debug",
       "ignoring KAVRIX_LOG \"t[{symbol}=debug\": invalid filter directive \"t[{symbol}=debug\": unclosed field list"},
      {"\xff", "ignoring KAVRIX_LOG: its value is not valid Unicode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_from(kVariable, c.value, nullptr).notice, c.notice) << (c.value ? c.value : "unset");
  }
}

// Only the presence of text counts, not its meaning: "false" turns colour off just as "1" does. An
// empty value or one that is not valid Unicode leaves it on.
TEST(LogFilter, NoColorOnlyWhenSetAndNotEmpty) {
  EXPECT_EQ(settings_from(kVariable, nullptr, nullptr).color, Color::Ansi);
  EXPECT_EQ(settings_from(kVariable, nullptr, "").color, Color::Ansi);
  EXPECT_EQ(settings_from(kVariable, nullptr, "1").color, Color::Plain);
  EXPECT_EQ(settings_from(kVariable, nullptr, "false").color, Color::Plain);
  EXPECT_EQ(settings_from(kVariable, nullptr, "\xff").color, Color::Ansi);
}

TEST(LogFilter, FieldListWithTargetOnlyEnablesTrace) {
  // Without a level the directive lets trace through, but only for events with a peer field. No
  // other directive covers the target, so even an error without that field is refused.
  auto f = Filter::parse("kavrix_desktop[{peer}]");
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->allows(Level::Trace, "kavrix_desktop::x", {Field{"peer", "1"}}));
  EXPECT_FALSE(f->allows(Level::Error, "kavrix_desktop::x", {}));
}

// The flush and rewind must come before the first fread: a stream opened for update needs a flush
// or a reposition between writing and reading. The read starts at the beginning, so the result is
// all that was written so far.
std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(LogLine, FormAndFilteringThroughTheSink) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The one directive names kavrix_desktop, so the third event, from qz_bridge::server, must leave
  // no trace in the file.
  auto filter = Filter::parse("kavrix_desktop=debug");
  ASSERT_TRUE(filter);
  LineSink sink(*filter, Color::Plain, f);
  std::vector<Field> fields = {field("total", 1200), field("ratio", 0.5), field("ok", true)};
  sink.write(Event{Level::Info, "kavrix_desktop", "tray: cache refresh ok", fields});
  std::vector<Field> none;
  sink.write(Event{Level::Debug, "kavrix_desktop::state", "opening database", none});
  sink.write(Event{Level::Error, "qz_bridge::server", "dropped", none});
  // A tmpfile is deleted when it is closed, so its text has to be taken out first.
  std::string text = read_all(f);
  std::fclose(f);

  // The pattern spans two lines and regex_match needs the whole text to fit, so a third line or a
  // missing last line break fails. The level is right-aligned to five characters, hence two blanks
  // before INFO and one before DEBUG.
  std::regex line(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO kavrix_desktop: tray: cache refresh ok total=1200 ratio=0\.5 ok=true
\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z DEBUG kavrix_desktop::state: opening database
)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(LogLine, ColourWrapsOnlyTheLevel) {
  std::vector<Field> none;
  std::string plain = format_line(Event{Level::Warn, "t", "m", none}, Color::Plain);
  std::string coloured = format_line(Event{Level::Warn, "t", "m", none}, Color::Ansi);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // The colour code opens before the padding blank of " WARN" and is reset right after the level,
  // so the target and message stay in the terminal's own colour.
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m t: m"), std::string::npos) << coloured;
}

TEST(LogLine, ControlCharactersFromOutsideStayOnOneLine) {
  // value is a std::string and not a char pointer, so that the nul case can carry its zero byte,
  // with the length 5 given explicitly.
  struct Case {
    std::string value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"EURUSD", "EURUSD"},
      {"EUR\nUSD", "EUR\\nUSD"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"lib\x1b[31mx.so", "lib\\u{1b}[31mx.so"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"del\x7f", "del\\u{7f}"},
      {"c1\xc2\x9b", "c1\\u{9b}"},            // U+009B, a terminal's CSI
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // other text as it is
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    std::vector<Field> fields = {field("symbol", c.value)};
    std::string line = format_line(Event{Level::Info, "t", "m", fields}, Color::Plain);
    // Only the end is compared, because the time stamp in front changes from run to run.
    EXPECT_TRUE(line.ends_with(" INFO t: m symbol=" + c.shown)) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  std::vector<Field> none;
  // The message goes through the same escaping as field values, so its line break must not start a
  // second line either.
  EXPECT_TRUE(format_line(Event{Level::Warn, "t", "failed to load plugin: x\ny", none}, Color::Plain)
                  .ends_with("t: failed to load plugin: x\\ny"));
}

// A megabyte in a message or a field reaches the line as its first 4096 bytes
// at most, cut before the character that crosses that mark, and its length.
TEST(LogLine, LongMessagesAndFieldsAreCutOnACharacterWithTheirLength) {
  struct Case {
    std::string character;  // repeated to a megabyte after `start` bytes of "a"
    std::size_t start;
    std::size_t kept;  // bytes of the text the line carries
  };
  // The mark lies after byte 4096. "€" takes three bytes: after 4093 bytes of "a" it ends exactly
  // there and is kept, giving 4096. After 4094 it would reach 4097, so the whole character is
  // dropped and 4094 bytes remain.
  const std::vector<Case> cases = {
      {"\xC3\xA9", 4095, 4095},          // "é" across the mark
      {"\xC3\xA9", 4094, 4096},          // "é" ending on it
      {"\xE2\x82\xAC", 4093, 4096},     // "€" ending on it
      {"\xE2\x82\xAC", 4094, 4094},     // "€" across it, one byte in
      {"\xE2\x82\xAC", 4095, 4095},     // "€" across it, two bytes in
      {"\xF0\x9F\x98\x80", 4092, 4096}, // U+1F600 ending on it
      {"\xF0\x9F\x98\x80", 4093, 4093},
      {"\xF0\x9F\x98\x80", 4094, 4094},
      {"\xF0\x9F\x98\x80", 4095, 4095},
      {"a", 0, 4096},
  };
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // info() writes to the process-wide sink, so the test installs its own and keeps the old one to
  // restore. The file must stay open for as long as this sink is installed.
  auto previous = set_sink(std::make_shared<LineSink>(Filter::info_for_all(), Color::Plain, f));
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // The text may end slightly over a megabyte, because whole characters are added: 4095 bytes of
    // "a" and then two-byte characters stop at 1,048,577. The expected length is therefore taken
    // from text.size().
    std::string text(c.start, 'a');
    while (text.size() < (1u << 20)) text += c.character;
    // The same text goes in as message and as field, and the short field after them must still
    // appear: the bound applies to each text by itself, not to the line.
    info("t", text, {field("event_name", text), field("symbol", "EURUSD")});
    const std::string cut = text.substr(0, c.kept) + "… (" + std::to_string(text.size()) + " bytes)";
    expected.push_back(" INFO t: " + cut + " event_name=" + cut + " symbol=EURUSD");
  }
  // At the bound itself nothing is cut.
  info("t", std::string(kMaxTextBytes, 'm'), {field("raw", std::string(kMaxTextBytes, 'r'))});
  expected.push_back(" INFO t: " + std::string(kMaxTextBytes, 'm') + " raw=" + std::string(kMaxTextBytes, 'r'));
  // Puts the earlier sink back before the file is read and closed, so later log calls do not write
  // to a closed stream.
  set_sink(previous);
  const std::string text = read_all(f);
  std::fclose(f);

  // A cut through the middle of a character would leave a broken sequence, which this finds
  // anywhere in the output.
  EXPECT_EQ(find_utf8_fault(text), std::nullopt);
  std::vector<std::string> lines;
  // Text after the last line feed is not collected, so a record without its line end shows up as a
  // wrong count below.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  // Has to stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A failure shows only the first 120 and last 60 bytes of a long line. The min keeps the
    // subtraction from wrapping around when the line is shorter than 60 bytes.
    EXPECT_TRUE(line.ends_with(expected[i])) << "row " << i << ": " << line.substr(0, 120) << " … "
                                             << line.substr(line.size() - std::min<std::size_t>(line.size(), 60));
    // ends_with alone would accept extra text in front. The time stamp is 27 characters, from the
    // year to the Z, and one blank makes 28.
    EXPECT_EQ(line.size(), 28 + expected[i].size()) << "row " << i;  // after the time stamp and a blank
  }
}

}  // namespace
}  // namespace qz::core::log
