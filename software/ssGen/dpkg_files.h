/*
** dpkg_files.h: readers of dpkg's own records of the files it installed,
** each over text already in memory: a package's file list (info/P.list),
** its digests (info/P.md5sums), the status file's stanzas with their
** configuration files, and the diversions. Every reader takes hostile
** text: it never fails, it counts what it refuses and hands on only what
** holds. The loading of those files from a root is pkg_file_map's.
** Internal.
*/
#ifndef SSINV_DPKG_FILES_H
#define SSINV_DPKG_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

/* The longest packaged path taken (bytes), the walk's own path limit. */
constexpr size_t SSGEN_PKGF_PATH_MAX = 1024;

/* What a path a package lists is: one taken, the root itself ("/." opens
** every dpkg list), or refused: not absolute, longer than
** SSGEN_PKGF_PATH_MAX, holding a NUL, an empty, "." or ".." component. */
enum class pkgf_path : uint8_t { ok, root, refused };
pkgf_path pkgf_path_check(std::string_view p);

/* Reads n hex digits of text into out (n / 2 bytes): false for any other
** character or length. */
bool pkgf_hex(std::string_view text, uint8_t *out, size_t n);

/* A reader's tally: lines it handed on and lines it refused. */
struct pkgf_tally {
  uint64_t taken = 0;
  uint64_t refused = 0;
};

/* A file list: one absolute path a line. on(path) for each taken. */
template <class On>
pkgf_tally dpkg_list_read(std::string_view text, On on);

/* An md5sums file: "HEX  path" lines, the path relative to the root
** (without its leading slash). on(path, digest) with the path made
** absolute into a buffer of the caller's. */
template <class On>
pkgf_tally dpkg_md5sums_read(std::string_view text, On on);

/* One configuration file of a status stanza: its digest (has_digest false
** for dpkg's "newconffile"), and whether dpkg marks it obsolete. */
struct dpkg_conffile {
  std::string_view path;
  uint8_t md5[16];
  bool has_digest;
  bool obsolete;
};

/* The fields of a status stanza the check needs; views into the text. */
struct dpkg_stanza {
  std::string_view package, arch, multi_arch, status, conffiles;
};

/* Every stanza of a status file, in order: on(stanza). Fields longer than
** the text are impossible; a field of any size is a view, never a copy. */
template <class On>
uint64_t dpkg_status_read(std::string_view text, On on);

/* The Conffiles field's lines: on(conffile) for each taken. */
template <class On>
pkgf_tally dpkg_conffiles_read(std::string_view field, On on);

/* The diversions file, three lines per diversion: the path diverted, where
** it was put, and the package that diverts it (":" a local diversion).
** on(from, to, by) for each whose paths hold; a last group cut short is
** refused. */
template <class On>
pkgf_tally dpkg_diversions_read(std::string_view text, On on);

/* ---- Template bodies ---------------------------------------------------- */

namespace pkgf_detail {

/* The next line of text at *at (without its newline), moving *at past it;
** false at the end. */
inline bool next_line(std::string_view text, size_t *at, std::string_view *line) {
  if (*at >= text.size()) return false;
  size_t nl = text.find('\n', *at);
  if (nl == std::string_view::npos) nl = text.size();
  *line = text.substr(*at, nl - *at);
  *at = nl + 1;
  return true;
}

inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

inline std::string_view last_word(std::string_view s, std::string_view *rest) {
  size_t sp = s.find_last_of(' ');
  if (sp == std::string_view::npos) {
    *rest = {};
    return s;
  }
  *rest = trim_right(s.substr(0, sp));
  return s.substr(sp + 1);
}

}  // namespace pkgf_detail

template <class On>
pkgf_tally dpkg_list_read(std::string_view text, On on) {
  pkgf_tally t;
  size_t at = 0;
  std::string_view line;
  while (pkgf_detail::next_line(text, &at, &line)) {
    if (line.empty()) continue;
    switch (pkgf_path_check(line)) {
      case pkgf_path::ok:
        t.taken++;
        on(line);
        break;
      case pkgf_path::root:
        break;
      case pkgf_path::refused:
        t.refused++;
        break;
    }
  }
  return t;
}

template <class On>
pkgf_tally dpkg_md5sums_read(std::string_view text, On on) {
  pkgf_tally t;
  size_t at = 0;
  std::string_view line;
  char abs[SSGEN_PKGF_PATH_MAX + 2];
  while (pkgf_detail::next_line(text, &at, &line)) {
    if (line.empty()) continue;
    uint8_t md5[16];
    // Two spaces in md5sum's text form; one, then '*', in its binary form.
    if (line.size() < 35 || !pkgf_hex(line.substr(0, 32), md5, 32) ||
        line[32] != ' ' || (line[33] != ' ' && line[33] != '*')) {
      t.refused++;
      continue;
    }
    std::string_view rel = line.substr(34);
    if (!rel.empty() && rel[0] == '/') rel.remove_prefix(1);
    if (rel.size() + 1 > SSGEN_PKGF_PATH_MAX) {
      t.refused++;
      continue;
    }
    abs[0] = '/';
    rel.copy(abs + 1, rel.size());
    std::string_view p(abs, rel.size() + 1);
    if (pkgf_path_check(p) != pkgf_path::ok) {
      t.refused++;
      continue;
    }
    t.taken++;
    on(p, md5);
  }
  return t;
}

template <class On>
uint64_t dpkg_status_read(std::string_view text, On on) {
  uint64_t n = 0;
  size_t at = 0;
  std::string_view line;
  dpkg_stanza s{};
  std::string_view *field = nullptr;  // the field a continuation line extends
  size_t field_start = 0;
  bool any = false;
  auto flush = [&] {
    if (any) {
      n++;
      on(s);
    }
    s = dpkg_stanza{};
    field = nullptr;
    any = false;
  };
  while (true) {
    size_t start = at;
    if (!pkgf_detail::next_line(text, &at, &line)) break;
    if (pkgf_detail::trim_right(line).empty()) {
      flush();
      continue;
    }
    any = true;
    if (line[0] == ' ' || line[0] == '\t') {
      // The field's value runs on: it spans from its start to this line.
      if (field != nullptr)
        *field = text.substr(field_start, start + line.size() - field_start);
      continue;
    }
    field = nullptr;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) v++;
    std::string_view value = pkgf_detail::trim_right(line.substr(v));
    static constexpr struct {
      std::string_view name;
      std::string_view dpkg_stanza::*at;
    } kFields[] = {{"Package", &dpkg_stanza::package},
                   {"Architecture", &dpkg_stanza::arch},
                   {"Multi-Arch", &dpkg_stanza::multi_arch},
                   {"Status", &dpkg_stanza::status},
                   {"Conffiles", &dpkg_stanza::conffiles}};
    for (const auto &f : kFields)
      if (name == f.name) {
        s.*f.at = value;
        field = &(s.*f.at);
        field_start = start + v;
      }
  }
  flush();
  return n;
}

template <class On>
pkgf_tally dpkg_conffiles_read(std::string_view field, On on) {
  pkgf_tally t;
  size_t at = 0;
  std::string_view line;
  while (pkgf_detail::next_line(field, &at, &line)) {
    line = pkgf_detail::trim_right(line);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
      line.remove_prefix(1);
    if (line.empty()) continue;
    dpkg_conffile c{};
    std::string_view rest = line, word;
    // Flags after the digest, in any order dpkg writes them.
    for (;;) {
      std::string_view before;
      word = pkgf_detail::last_word(rest, &before);
      if (word == "obsolete")
        c.obsolete = true;
      else if (word != "remove-on-upgrade")
        break;
      rest = before;
    }
    std::string_view path;
    word = pkgf_detail::last_word(rest, &path);
    c.has_digest = pkgf_hex(word, c.md5, 32);
    c.path = path;
    if ((!c.has_digest && word != "newconffile") ||
        pkgf_path_check(path) != pkgf_path::ok) {
      t.refused++;
      continue;
    }
    t.taken++;
    on(c);
  }
  return t;
}

template <class On>
pkgf_tally dpkg_diversions_read(std::string_view text, On on) {
  pkgf_tally t;
  size_t at = 0;
  std::string_view from, to, by;
  while (pkgf_detail::next_line(text, &at, &from)) {
    if (!pkgf_detail::next_line(text, &at, &to) ||
        !pkgf_detail::next_line(text, &at, &by)) {
      t.refused++;
      break;
    }
    if (pkgf_path_check(from) != pkgf_path::ok ||
        pkgf_path_check(to) != pkgf_path::ok || by.empty()) {
      t.refused++;
      continue;
    }
    t.taken++;
    on(from, to, by);
  }
  return t;
}

#endif
