#pragma once

// Table rows as text, so a test states what a table holds in one line a row.

#include "qz_core/db/sqlite.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qz::core::testing {

// Every row of a query, each row's columns joined with '|' (NULL as "NULL").
// A statement that fails is a test failure.
std::vector<std::string> rows_of(db::Connection& conn, std::string_view sql);

}  // namespace qz::core::testing
