#pragma once

// Reads a record from its object form or its positional array form through
// one table of fields, so both forms share value rules and error texts.

#include "qz_core/json.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz::core::detail {

template <class R>
using FieldRead = std::expected<void, json::Error> (*)(R&, const json::Value&);

enum class Presence {
  Required,  // missing from an object: "missing field"
  Default,   // missing from an object: keeps the record's initial value
};

template <class R>
struct Field {
  std::string_view name;
  FieldRead<R> read;
  Presence presence = Presence::Required;
};

template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using type = C;
};

// Stores what `Reader` gives into `Member`.
template <auto Member, auto Reader>
std::expected<void, json::Error> set(typename member_of<decltype(Member)>::type& rec, const json::Value& v) {
  auto r = Reader(v);
  if (!r) return std::unexpected(std::move(r).error());
  rec.*Member = std::move(r).value();
  return {};
}

// null gives none, anything else goes to `Reader`.
template <auto Reader>
auto optional(const json::Value& v) -> json::Read<std::optional<typename decltype(Reader(v))::value_type>> {
  return json::read_optional(v, Reader);
}

template <class R, std::size_t N>
struct RecordLayout {
  std::string_view expecting;        // "struct BotConfig"
  std::string_view expecting_array;  // "struct BotConfig with 28 elements"
  std::array<Field<R>, N> fields;
  std::size_t min_array_length = N;  // trailing fields with defaults may be left out of the array
};

// Reads `v` into a record that starts with its initial values. With
// Duplicates::Allow a key given twice counts once, with its last value, as a
// map would keep it; with Duplicates::Reject it is an error.
template <class R, std::size_t N>
json::Read<R> read_record(const json::Value& v, const RecordLayout<R, N>& layout, json::Duplicates dup) {
  R rec{};
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() < layout.min_array_length) {
      return std::unexpected(json::invalid_length(items.size(), layout.expecting_array, v.end));
    }
    if (items.size() > N) return std::unexpected(json::invalid_length(items.size(), "fewer elements in array", v.end));
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (auto r = layout.fields[k].read(rec, items[k]); !r) return std::unexpected(std::move(r).error());
    }
    return rec;
  }
  std::array<bool, N> seen{};
  const json::Object* members = v.is_object() ? &v.as_object() : nullptr;
  std::size_t index = 0;
  auto read = json::read_members(v, layout.expecting, dup, [&](std::string_view key, const json::Value& value) -> std::expected<bool, json::Error> {
    std::size_t here = index++;
    for (std::size_t k = 0; k < N; ++k) {
      if (layout.fields[k].name != key) continue;
      if (dup == json::Duplicates::Allow) {
        for (std::size_t later = here + 1; later < members->size(); ++later) {
          if ((*members)[later].key == key) return true;  // a later value replaces this one unread
        }
      }
      if (auto r = layout.fields[k].read(rec, value); !r) return std::unexpected(std::move(r).error());
      seen[k] = true;
      return true;
    }
    return false;
  });
  if (!read) return std::unexpected(std::move(read).error());
  for (std::size_t k = 0; k < N; ++k) {
    if (!seen[k] && layout.fields[k].presence == Presence::Required) {
      return std::unexpected(json::missing_field(layout.fields[k].name, v.end));
    }
  }
  return rec;
}

}  // namespace qz::core::detail
