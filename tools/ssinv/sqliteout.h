/*
** sqliteout.h: "ssinv convert --to sqlite": a report as an SQLite
** database, one table per group, through the SQLite library. A new
** database is written under a temporary name beside the final one and
** renamed into place when complete; --append adds a report to an existing
** database in one transaction.
*/
#ifndef SSINV_TOOL_SQLITEOUT_H
#define SSINV_TOOL_SQLITEOUT_H

#include <string>

namespace ssinv_tool {

struct HostId;

/* Converts the report at path into the database db (replaced, or with
** append added to when it exists). Returns the exit status: 0 done; 1 the
** database could not be written; 2 the report is unreadable or malformed,
** or does not fit the database it is added to. On failure a new database
** is removed and an appended one is left as it was. With host, the scan's
** identity is a row of the table "hosts" for the report. */
int sqlite_convert(const std::string &path, const std::string &db, bool append,
                   const HostId *host = nullptr);

}  // namespace ssinv_tool

#endif
