/*
** push_schema.cpp: the fleet database's tables (see push_schema.h). Order:
** the interval tables' columns, the SQL of each version.
*/
#include "push_schema.h"

namespace ssinv_tool {

namespace {

using K = ColKind;

const PushTable kFiles = {"files",
                          {{"path_id", K::Text},
                           {"file_id", K::Text},
                           {"file_path", K::Text},
                           {"file_name", K::Text},
                           {"file_size", K::Integer},
                           {"file_a_time", K::Text},
                           {"file_c_time", K::Text},
                           {"file_m_time", K::Text},
                           {"file_perms", K::Text},
                           {"file_owner", K::Text},
                           {"file_group", K::Text},
                           {"file_c32", K::Text},
                           {"file_q32", K::Text},
                           {"file_md5", K::Text},
                           {"file_sha256", K::Text}},
                          {2, 3}};

// rpm keeps several versions of one name and architecture (kernels): the
// version is part of the key, and an upgrade closes one row and opens one.
const PushTable kPackages = {"packages",
                             {{"manager", K::Text},
                              {"name", K::Text},
                              {"epoch", K::Text},
                              {"version", K::Text},
                              {"release", K::Text},
                              {"arch", K::Text},
                              {"source", K::Text},
                              {"source_version", K::Text},
                              {"supplier", K::Text},
                              {"summary", K::Text},
                              {"installed_size", K::Integer},
                              {"state", K::Text}},
                             {0, 1, 5, 2, 3, 4}};

std::string interval_table(const PushTable &t, const std::string &tail) {
  std::string sql = "CREATE TABLE " + std::string(t.name) +
                    " (host_id uuid NOT NULL REFERENCES hosts, row_key bytea NOT NULL, "
                    "valid_from integer NOT NULL, valid_to integer, row_hash bytea NOT NULL";
  for (const PushColumn &c : t.columns) {
    sql += ", " + std::string(c.name) + (c.kind == K::Integer ? " bigint" : " text");
    if (c.kind == K::Text) sql += ", " + std::string(c.name) + "_bytes bytea";
  }
  sql +=
      ", PRIMARY KEY (host_id, row_key, valid_from), CHECK (valid_to > valid_from))" + tail + ";\n";
  // The push reads a host's current rows in key order; the questions ask
  // for a host's rows of one scan and for what changed at one.
  const std::string n = t.name;
  sql += "CREATE UNIQUE INDEX " + n + "_current ON " + n +
         " (host_id, row_key) INCLUDE (row_hash) WHERE valid_to IS NULL;\n";
  sql += "CREATE INDEX " + n + "_opened ON " + n + " (host_id, valid_from);\n";
  sql += "CREATE INDEX " + n + "_closed ON " + n + " (host_id, valid_to);\n";
  return sql;
}

std::string version1() {
  std::string sql =
      "CREATE TABLE ssinv_schema (one boolean PRIMARY KEY DEFAULT true CHECK (one), "
      "version integer NOT NULL);\n"
      "INSERT INTO ssinv_schema (version) VALUES (1);\n"
      // last_scan is the host's latest scan stored, 0 before the first.
      "CREATE TABLE hosts (host_id uuid PRIMARY KEY, first_push timestamptz NOT NULL "
      "DEFAULT now(), last_scan integer NOT NULL DEFAULT 0, last_scan_start timestamptz, "
      "host_name text, machine_id text);\n"
      "CREATE TABLE scans (host_id uuid NOT NULL REFERENCES hosts, scan integer NOT NULL, "
      "scan_start timestamptz NOT NULL, pushed timestamptz NOT NULL DEFAULT now(), "
      "file_list_sha256 text NOT NULL, host_name text, machine_id text, os_id text, "
      "os_version_id text, os_pretty_name text, ssinv_version text, "
      "files bigint NOT NULL, files_opened bigint NOT NULL, files_closed bigint NOT NULL, "
      "packages bigint, packages_opened bigint, packages_closed bigint, "
      "PRIMARY KEY (host_id, scan), UNIQUE (host_id, scan_start));\n"
      "CREATE INDEX scans_start ON scans (scan_start);\n";
  sql += interval_table(kFiles, " PARTITION BY HASH (host_id)");
  for (int i = 0; i < kFilePartitions; i++)
    sql += "CREATE TABLE files_p" + std::to_string(i) +
           " PARTITION OF files FOR VALUES WITH (MODULUS " + std::to_string(kFilePartitions) +
           ", REMAINDER " + std::to_string(i) + ");\n";
  sql += "CREATE INDEX files_sha256 ON files (file_sha256) WHERE file_sha256 <> '';\n";
  sql += "CREATE INDEX files_name ON files (file_name);\n";
  sql += interval_table(kPackages, "");
  sql += "CREATE INDEX packages_name ON packages (name, version) WHERE valid_to IS NULL;\n";
  // The "Package Check" report's rows join as one more interval table in
  // the next version's step, keyed by package and file.
  return sql;
}

}  // namespace

const PushTable &files_table() { return kFiles; }
const PushTable &packages_table() { return kPackages; }

std::string schema_step(int v) {
  switch (v) {
    case 0:
      return version1();
    default:
      return "";
  }
}

}  // namespace ssinv_tool
