// filescan_mif.cpp: see filescan_mif.h.
#include "support/filescan_mif.h"

#include <stdlib.h>

#include <sstream>

#include "support/filescan_util.h"

namespace fsu {

namespace {

// One quoted field starting after its opening quote; false on bad input.
bool quoted(const std::string &l, size_t &i, std::string &out) {
  while (i < l.size() && l[i] != '"') {
    char c = l[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= l.size()) return false;
    char e = l[i++];
    if (e == 'x') {
      if (i + 2 > l.size()) return false;
      out += static_cast<char>(strtol(l.substr(i, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  if (i >= l.size()) return false;
  i++;
  return true;
}

bool row(const std::string &l, std::vector<std::string> &fields) {
  if (l.size() < 4 || l.compare(0, 3, "\t\t{") != 0 || l.back() != '}')
    return false;
  size_t i = 3, end = l.size() - 1;
  while (i < end) {
    std::string f;
    if (l[i] == '"') {
      i++;
      if (!quoted(l, i, f)) return false;
    } else {
      while (i < end && l[i] != ',') f += l[i++];
    }
    fields.push_back(f);
    if (i < end && l[i++] != ',') return false;
  }
  return true;
}

}  // namespace

MifReport mif_read(const std::string &path) {
  MifReport r;
  if (!exists(path)) return r;
  r.text = read_file(path);
  std::istringstream in(r.text);
  std::string line;
  r.ok = true;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "\t\t{") != 0) continue;
    std::vector<std::string> f;
    if (!row(line, f)) r.ok = false;
    r.rows.push_back(f);
  }
  return r;
}

}  // namespace fsu
