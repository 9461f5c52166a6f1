/*
 * Maps symbol names as users type them to the broker's own spelling and caches the broker's list
 * for a limited time. Names are normalized once when entries are made, so a lookup normalizes only
 * its input. A refresh is claimed with try_begin_refresh() and must end in store() or
 * end_refresh(); one mutex guards all cached state.
 */
#include "qz_bridge/symbols.hpp"

#include "qz_core/text.hpp"

namespace qz::bridge {

// Trims white space, drops slashes and backslashes and uppercases the rest: " eur/usd " becomes
// "EURUSD".
std::string normalize_symbol(std::string_view text) {
  // Trim: find the first and last characters that are not white space.
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    auto d = core::decode_utf8_at(text, begin);
    if (!d.valid || !core::is_unicode_space(d.cp)) break;
    begin += d.length;
  }
  std::size_t last_end = begin;  // end of the last non-space character
  // Runs forward because UTF-8 is decoded from the front; an invalid byte counts as a non-space of
  // length 1.
  for (std::size_t i = begin; i < end;) {
    auto d = core::decode_utf8_at(text, i);
    i += d.valid ? d.length : 1;
    if (!d.valid || !core::is_unicode_space(d.cp)) last_end = i;
  }
  std::string out;
  out.reserve(last_end - begin);
  for (std::size_t i = begin; i < last_end;) {
    auto d = core::decode_utf8_at(text, i);
    if (!d.valid) {
      out += text[i++];  // a stray byte stays as it is
      continue;
    }
    if (d.cp != '/' && d.cp != '\\') core::append_upper(out, d.cp);
    i += d.length;
  }
  return out;
}

std::vector<SymbolEntry> make_symbol_entries(std::span<const std::string> names) {
  std::vector<SymbolEntry> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back({name, normalize_symbol(name)});
  return out;
}

// Three passes, strictest first, each taking the first hit in list order. With "EURUSD.a" listed,
// "eur/usd" fails both equality tests, then "EURUSD" is found inside "EURUSD.A".
std::optional<std::string> match_symbol(std::string_view input, std::span<const SymbolEntry> entries) {
  if (entries.empty()) return std::nullopt;
  for (const auto& e : entries) {
    if (e.broker == input) return e.broker;
  }
  const std::string needle = normalize_symbol(input);
  for (const auto& e : entries) {
    if (e.normalized == needle) return e.broker;
  }
  for (const auto& e : entries) {
    if (e.normalized.find(needle) != std::string::npos) return e.broker;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- SymbolCache

namespace {
SymbolCache::Clock steady_now() {
  return [] { return std::chrono::steady_clock::now(); };
}
}  // namespace

SymbolCache::SymbolCache(std::chrono::steady_clock::duration ttl, Clock clock)
    : ttl_(ttl), clock_(clock ? std::move(clock) : steady_now()) {}

// Needs mutex_ held. Not fresh before the first store, nor once the age reaches exactly ttl_.
bool SymbolCache::fresh_locked() const { return refreshed_at_ && clock_() - *refreshed_at_ < ttl_; }

bool SymbolCache::is_fresh() const {
  std::lock_guard lock(mutex_);
  return fresh_locked();
}

std::optional<std::vector<std::string>> SymbolCache::fresh_names() const {
  std::lock_guard lock(mutex_);
  if (!fresh_locked()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.broker);
  return names;
}

// No value means the list is stale; a symbol unknown to a fresh list comes back as given.
std::optional<std::string> SymbolCache::resolve_if_fresh(std::string_view input) const {
  std::lock_guard lock(mutex_);
  if (!fresh_locked()) return std::nullopt;
  return match_symbol(input, entries_).value_or(std::string(input));
}

// Uses the stored list whatever its age.
std::string SymbolCache::resolve(std::string_view input) const {
  std::lock_guard lock(mutex_);
  return match_symbol(input, entries_).value_or(std::string(input));
}

std::vector<SymbolEntry> SymbolCache::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void SymbolCache::store(std::vector<SymbolEntry> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
  refreshed_at_ = clock_();
  refreshing_ = false;
}

// Test and claim share one lock, so two callers cannot both start a refresh.
bool SymbolCache::try_begin_refresh() {
  std::lock_guard lock(mutex_);
  if (fresh_locked() || refreshing_) return false;
  refreshing_ = true;
  return true;
}

// For a refresh that failed: the old entries and their age stay, so another caller can try at
// once.
void SymbolCache::end_refresh() {
  std::lock_guard lock(mutex_);
  refreshing_ = false;
}

bool SymbolCache::refreshing() const {
  std::lock_guard lock(mutex_);
  return refreshing_;
}

void SymbolCache::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock ? std::move(clock) : steady_now();
}

}  // namespace qz::bridge
