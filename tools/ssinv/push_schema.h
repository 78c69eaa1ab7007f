/*
** push_schema.h: the fleet database's schema, which "ssinv push --init"
** creates or upgrades: one step of SQL from each version to the next, so
** that a database of any earlier version is brought to this one in one
** transaction. The tables' columns as the push fills them are here too,
** so that the schema and the push never disagree.
*/
#ifndef SSINV_TOOL_PUSH_SCHEMA_H
#define SSINV_TOOL_PUSH_SCHEMA_H

#include <string>
#include <string_view>
#include <vector>

namespace ssinv_tool {

/* The version this command writes and reads. */
constexpr int kSchemaVersion = 1;

/* The SQL that takes a database of version v (0: empty) to v + 1. */
std::string schema_step(int v);

/* Hash partitions of the file rows. */
constexpr int kFilePartitions = 16;

enum class ColKind { Text, Integer };

/* One value column of a table with intervals of validity. A Text column
** has a bytea twin NAME_bytes that holds the value instead where it is
** not UTF-8 (or holds a NUL, which PostgreSQL's text cannot). */
struct PushColumn {
  const char *name;
  ColKind kind;
};

/* A table of rows valid from one scan of a host until another. Its rows
** have host_id, row_key (a hash of the key columns), valid_from,
** valid_to (NULL while the row holds), row_hash (of every value) and
** the columns. */
struct PushTable {
  const char *name;
  std::vector<PushColumn> columns;
  std::vector<int> key; /* indexes of the key columns */
};

/* The file list's rows, column for column the report's attributes by
** their names in lower case. */
const PushTable &files_table();
/* The packages of the library's full listing. */
const PushTable &packages_table();

}  // namespace ssinv_tool

#endif
