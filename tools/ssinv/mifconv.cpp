/*
** mifconv.cpp: the report converter. Order: CSV, JSON Lines, row count,
** the sub-command.
*/
#include "mifconv.h"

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

bool write_out(const std::string &path, const std::string &text, std::string &err) {
  if (path.empty() || path == "-") {
    if (fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        fflush(stdout) == 0)
      return true;
    err = std::string("standard output: ") + strerror(errno);
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  err = path + ": cannot be written";
  return false;
}

}  // namespace

std::string mif_to_csv(const MifTable &t) {
  std::string out = csv_line(t.names);
  for (const auto &row : t.rows) out += csv_line(row);
  return out;
}

std::string mif_to_jsonl(const MifTable &t) {
  std::string out;
  for (const auto &row : t.rows) {
    out += '{';
    for (size_t i = 0; i < t.names.size() && i < row.size(); i++) {
      if (i) out += ',';
      out += json_quote(t.names[i]) + ':';
      out += t.integer[i] ? row[i] : json_quote(row[i]);
    }
    out += "}\n";
  }
  return out;
}

long mif_count_rows(const std::string &path) {
  MifTable t;
  std::string err;
  return mif_load(path, t, err) ? static_cast<long>(t.rows.size()) : -1;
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
  const std::string text = c.to == "csv" ? mif_to_csv(t) : mif_to_jsonl(t);
  if (!write_out(c.output, text, err)) {
    fprintf(stderr, "ssinv: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace ssinv_tool
