/*
** mifconv.cpp: the report converter. Order: CSV, JSON Lines, row count,
** the sub-command.
*/
#include "mifconv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "commands.h"
#include "jsonout.h"

namespace ssinv_tool {

namespace {

std::string csv_field(const std::string &v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_line(const std::vector<std::string> &fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  return out + "\r\n";
}

constexpr const char *convert_usage =
    "Usage: ssinv convert REPORT.mif --to csv|json [--output FILE]\n"
    "Writes the rows of a MIF report as CSV (RFC 4180, a header row of\n"
    "attribute names) or as JSON Lines (one object per row, keyed by\n"
    "attribute name, INTEGER values as numbers), on standard output unless\n"
    "--output names a file. A malformed report gives exit status 2.\n";

struct ConvertArgs {
  std::string report, to, output;
  bool help = false;
};

bool parse_convert(const std::vector<std::string> &args, ConvertArgs &c,
                   std::string &err) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i], val;
    const bool eq = a.starts_with("--") && a.find('=') != std::string::npos;
    if (eq) {
      val = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
    }
    if (a == "--help" || a == "-h") {
      c.help = true;
    } else if (a == "--to" || a == "--output") {
      if (!eq && i + 1 >= args.size()) {
        err = "option " + a + " needs a value";
        return false;
      }
      (a == "--to" ? c.to : c.output) = eq ? val : args[++i];
    } else if (a.starts_with("-") && a != "-") {
      err = "unknown option '" + args[i] + "' (see ssinv convert --help)";
      return false;
    } else if (c.report.empty()) {
      c.report = a;
    } else {
      err = "one report at a time, not also '" + a + "'";
      return false;
    }
  }
  if (c.help) return true;
  if (c.report.empty()) err = "name the report to convert";
  else if (c.to != "csv" && c.to != "json") err = "--to takes csv or json";
  return err.empty();
}

}  // namespace

bool mif_write_csv(const MifTable &t, FILE *out) {
  std::string line = csv_line(t.names);
  bool ok = fwrite(line.data(), 1, line.size(), out) == line.size();
  for (const auto &row : t.rows) {
    line = csv_line(row);
    ok = ok && fwrite(line.data(), 1, line.size(), out) == line.size();
  }
  return ok;
}

bool mif_write_jsonl(const MifTable &t, FILE *out) {
  bool ok = true;
  std::vector<std::string> keys;
  for (size_t i = 0; i < t.names.size(); i++) {
    // Appended piece by piece: "x" + string trips a false -Wrestrict in g++ 12.
    std::string k(i ? "," : "{");
    k += json_quote(t.names[i]);
    k += ':';
    keys.push_back(std::move(k));
  }
  std::string line;
  for (const auto &row : t.rows) {
    line.clear();
    for (size_t i = 0; i < keys.size() && i < row.size(); i++) {
      line += keys[i];
      line += t.integer[i] ? row[i] : json_quote(row[i]);
    }
    line += "}\n";
    ok = ok && fwrite(line.data(), 1, line.size(), out) == line.size();
  }
  return ok;
}

// Only for a report the library has just finished: its values hold no line
// break (they are escaped), so each row is one line, and counting lines
// spares reading a report of millions of values into memory.
long mif_count_rows(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  long rows = 0;
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("\t\t{")) rows++;
  return in.bad() ? -1 : rows;
}

int convert_main(const std::vector<std::string> &args) {
  ConvertArgs c;
  std::string err;
  if (!parse_convert(args, c, err)) {
    fprintf(stderr, "ssinv: %s\n", err.c_str());
    return 2;
  }
  if (c.help) {
    fputs(convert_usage, stdout);
    return 0;
  }
  MifTable t;
  if (!mif_load(c.report, t, err)) {
    fprintf(stderr, "ssinv: %s\n", err.c_str());
    return 2;
  }
  const bool to_stdout = c.output.empty() || c.output == "-";
  const std::string shown = to_stdout ? "standard output" : c.output;
  FILE *out = to_stdout ? stdout : fopen(c.output.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "ssinv: %s: %s\n", shown.c_str(), strerror(errno));
    return 1;
  }
  bool ok = c.to == "csv" ? mif_write_csv(t, out) : mif_write_jsonl(t, out);
  ok = (to_stdout ? fflush(out) : fclose(out)) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "ssinv: %s: cannot be written: %s\n", shown.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace ssinv_tool
