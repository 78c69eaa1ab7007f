/*
** mifconv.cpp: the report converter. Rows are written as the reader hands
** them on, so memory stays the same whatever the report's size. Order:
** CSV and JSON Lines writers, usage and options, row count, the
** sub-command.
*/
#include "mifconv.h"

#include <sys/stat.h>

#include <cstdio>

#include "commands.h"
#include "convout.h"
#include "hostid.h"
#include "jsonout.h"
#include "sqliteout.h"
#include "suggest.h"
#include "termtext.h"

namespace ssinv_tool {

namespace {

void csv_field(const std::string &v, std::string &out) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) {
    out += v;
    return;
  }
  out += '"';
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A header row of attribute names, then one record per row, CRLF ended.
class CsvWriter : public RowSink {
 public:
  explicit CsvWriter(ConvOutput &out) : out_(out) {}
  bool header(const std::vector<std::string> &names, const std::vector<bool> &) override {
    return record(names);
  }
  bool row(const std::vector<std::string> &values) override { return record(values); }

 private:
  bool record(const std::vector<std::string> &fields) {
    line_.clear();
    for (size_t i = 0; i < fields.size(); i++) {
      if (i) line_ += ',';
      csv_field(fields[i], line_);
    }
    line_ += "\r\n";
    return out_.put(line_);
  }

  ConvOutput &out_;
  std::string line_;  // reused: its capacity outlives the row
};

// One object per row, keyed by attribute name, INTEGER values as numbers
// (the report's text when JSON has no such number).
class JsonLinesWriter : public RowSink {
 public:
  explicit JsonLinesWriter(ConvOutput &out) : out_(out) {}
  bool header(const std::vector<std::string> &names, const std::vector<bool> &integer) override {
    for (size_t i = 0; i < names.size(); i++) {
      // Appended piece by piece: "x" + string trips a false -Wrestrict in g++ 12.
      std::string k(i ? "," : "{");
      k += json_quote(names[i]);
      k += ':';
      keys_.push_back(std::move(k));
    }
    integer_ = integer;
    for (const std::string &n : names)
      if (n == "host") host_.clear();
    return true;
  }
  /* The identity of the scan, appended to every row as "host". */
  void host(const std::string &json) { host_ = ",\"host\":" + json; }
  bool row(const std::vector<std::string> &values) override {
    line_.clear();
    for (size_t i = 0; i < keys_.size() && i < values.size(); i++) {
      line_ += keys_[i];
      line_ += integer_[i] ? json_integer(values[i]) : json_quote(values[i]);
    }
    line_ += host_;
    line_ += "}\n";
    return out_.put(line_);
  }

 private:
  ConvOutput &out_;
  std::vector<std::string> keys_;
  std::vector<bool> integer_;
  std::string host_;
  std::string line_;
};

constexpr const char *convert_usage =
    "Usage: ssinv convert REPORT.mif --to csv|json [--output FILE]\n"
    "       ssinv convert REPORT.mif --to sqlite --output FILE.db [--append]\n"
    "Writes the rows of a MIF report as CSV (RFC 4180, a header row of\n"
    "attribute names) or as JSON Lines (one object per row, keyed by\n"
    "attribute name, INTEGER values as numbers), on standard output unless\n"
    "--output names a file. Rows are written as they are read; a file is\n"
    "written under a new name beside FILE and renamed to it when complete, so\n"
    "a malformed report leaves FILE as it was. A FILE that is a link, not a\n"
    "regular file or another user's is refused.\n"
    "With --to sqlite, an SQLite database with one table per group (files,\n"
    "signatures, headers, packages, packages_b, checks) and a table \"report\";\n"
    "each time also as a Unix time (File_M_Time_epoch, ...) read in the local\n"
    "time zone. A new database replaces FILE.db only when complete; --append adds\n"
    "the report to a copy of FILE.db (its rows get the next \"scan\") that\n"
    "replaces it when complete. The database must be the user's own, and so\n"
    "must a journal beside it.\n"
    "\n"
    "Exit status: 0 success, 1 the output could not be written or was\n"
    "refused (FILE is left as it was), 2 a malformed or unreadable report, or\n"
    "bad usage.\n";

struct ConvertArgs {
  std::string report, to, output;
  bool append = false;
  bool help = false;
};

bool parse_convert(const std::vector<std::string> &args, ConvertArgs &c, std::string &err) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i], val;
    const bool eq = a.starts_with("--") && a.find('=') != std::string::npos;
    if (eq) {
      val = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
    }
    if (a == "--help" || a == "-h") {
      c.help = true;
    } else if (a == "--append" && !eq) {
      c.append = true;
    } else if (a == "--to" || a == "--output") {
      if (!eq && i + 1 >= args.size()) {
        err = "option " + a + " needs a value";
        return false;
      }
      (a == "--to" ? c.to : c.output) = eq ? val : args[++i];
    } else if (a.starts_with("-") && a != "-") {
      const std::string near = suggest_name(a, {"--to", "--output", "--append", "--help"});
      err = "unknown option '" + args[i] + "'" +
            (near.empty() ? " (see ssinv convert --help)" : "; did you mean " + near + "?");
      return false;
    } else if (c.report.empty()) {
      c.report = a;
    } else {
      err = "one report at a time, not also '" + a + "'";
      return false;
    }
  }
  if (c.help) return true;
  if (c.report.empty())
    err = "name the report to convert";
  else if (c.to != "csv" && c.to != "json" && c.to != "sqlite")
    err = "--to takes csv or json, or sqlite with --output FILE.db";
  else if (c.to == "sqlite" && (c.output.empty() || c.output == "-"))
    err = "--to sqlite needs --output FILE.db";
  else if (c.append && c.to != "sqlite")
    err = "--append goes with --to sqlite";
  return err.empty();
}

// The output is truncated while the report is still being read, so the two
// must not be one file.
bool same_file(const std::string &report, const std::string &output) {
  struct stat a, b;
  if (output.empty() || output == "-") return false;
  return stat(report.c_str(), &a) == 0 && stat(output.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// err names the report's fault (exit 2), or is empty when the output
// failed (exit 1). Either way nothing half-written is left behind.
int give_up(ConvOutput &out, const std::string &err) {
  term_say(err.empty() ? out.failure() : err);
  const std::string note = out.abandon();
  if (!note.empty()) term_say(note);
  return err.empty() ? 1 : 2;
}

}  // namespace

int convert_main(const std::vector<std::string> &args) {
  ConvertArgs c;
  std::string err;
  if (!parse_convert(args, c, err)) {
    term_say(err);
    return 2;
  }
  if (c.help) {
    fputs(convert_usage, stdout);
    return 0;
  }
  if (same_file(c.report, c.output)) {
    term_say(c.output + ": the output would overwrite the report being read");
    return 2;
  }
  // CSV has no place for it.
  HostId host;
  std::string warning;
  const bool known = c.to != "csv" && hostid_beside(c.report, host, warning);
  if (!warning.empty()) term_say(warning);
  if (c.to == "sqlite") return sqlite_convert(c.report, c.output, c.append, known ? &host : nullptr);
  ConvOutput out(c.output);
  CsvWriter csv(out);
  JsonLinesWriter json(out);
  if (known) json.host(hostid_json(host));
  RowSink &sink = c.to == "csv" ? static_cast<RowSink &>(csv) : json;
  if (!mif_stream(c.report, sink, err)) return give_up(out, err);
  if (!out.finish()) return give_up(out, "");
  return 0;
}

}  // namespace ssinv_tool
