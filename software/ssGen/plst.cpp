/*
** plst.cpp: the package listing with every field. Runs the native scan's
** query programs through the same runner, on the same private database
** copy below a root, with a format of its own: the fields of a record are
** parted by a mark made anew for each listing from random bytes, so that
** no value a database holds (tabs, newlines, anything but NUL) can end a
** field or a record early. Ordered bottom-up: the mark, the formats, the
** splitting of versions, the records, the query, the exported call.
*/
#include "ssinv/pkglist.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "software/ssGen/pdb.h"
#include "software/ssGen/plst.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"

namespace {

constexpr size_t kFields = 10;
constexpr size_t kChunk = 64 * 1024;

// Sixteen hex digits: none of them means anything to either format.
std::string plst_token() {
  unsigned char raw[8];
  if (getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t v = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^
                 (uint64_t(getpid()) << 40);
    memcpy(raw, &v, sizeof raw);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

struct plst_marks {
  std::string field, record;
  explicit plst_marks(const std::string &tok)
      : field("\x1f" + tok + "="), record("\x1f" + tok + ".\n") {}
};

// state, name, version, arch, source, source version, supplier, summary,
// size, and one left empty so that both formats have ten.
std::string dpkg_format(const plst_marks &m) {
  const char *tags[kFields] = {"${db:Status-Status}", "${Package}",
                               "${Version}",          "${Architecture}",
                               "${source:Package}",   "${source:Version}",
                               "${Maintainer}",       "${binary:Summary}",
                               "${Installed-Size}",   ""};
  std::string f;
  for (size_t i = 0; i < kFields; i++) f += (i ? m.field : "") + tags[i];
  return f + m.record;
}

// A tag rpm has no value for prints "(none)"; the conditional prints "".
std::string rpm_format(const plst_marks &m) {
  const char *tags[kFields] = {
      "installed",  "%{NAME}",
      "%|EPOCH?{%{EPOCH}}:{}|", "%|ARCH?{%{ARCH}}:{}|",
      "%|SOURCERPM?{%{SOURCERPM}}:{}|", "%{VERSION}",
      "%|VENDOR?{%{VENDOR}}:{}|", "%|SUMMARY?{%{SUMMARY}}:{}|",
      "%{LONGSIZE}", "%{RELEASE}"};
  std::string f;
  for (size_t i = 0; i < kFields; i++) f += (i ? m.field : "") + tags[i];
  return f + m.record;
}

// dpkg's [epoch:]upstream[-revision].
void split_deb_version(std::string_view v, std::string *epoch,
                       std::string *upstream, std::string *revision) {
  size_t colon = v.find(':');
  if (colon != std::string_view::npos) {
    *epoch = v.substr(0, colon);
    v.remove_prefix(colon + 1);
  }
  size_t dash = v.rfind('-');
  if (dash != std::string_view::npos) {
    *revision = v.substr(dash + 1);
    v = v.substr(0, dash);
  }
  *upstream = v;
}

// rpm's name-version-release.src.rpm (or .nosrc.rpm): the name and
// version-release; both "" for anything else.
void split_srpm(std::string_view s, std::string *name, std::string *vr) {
  for (std::string_view end : {".src.rpm", ".nosrc.rpm"}) {
    if (!s.ends_with(end)) continue;
    std::string_view base = s.substr(0, s.size() - end.size());
    size_t rel = base.rfind('-');
    if (rel == std::string_view::npos || rel == 0) return;
    size_t ver = base.rfind('-', rel - 1);
    if (ver == std::string_view::npos || ver == 0) return;
    *name = base.substr(0, ver);
    *vr = base.substr(ver + 1);
    return;
  }
}

uint64_t to_number(const std::string &s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return strtoull(s.c_str(), nullptr, 10);
}

struct plst_ctx {
  ssinv_run_context *run; /* whose counters */
  ssgen_pkg kind;
  plst_marks marks;
  ssinv_pkg_cb cb;
  void *host;
  std::string buf;
  bool host_stopped = false;
  uint64_t handed = 0;
};

// The fields of dpkg's record into one package.
struct plst_values {
  std::string epoch, version, release, source, source_version;
};

int plst_hand_dpkg(plst_ctx *c, std::array<std::string, kFields> &f) {
  if (!ssgen_dpkg_listed(f[0].c_str())) {
    ssgen_stat_add(*c->run, SSGEN_ST_PACKAGES_PASSED);
    return 0;
  }
  plst_values v;
  split_deb_version(f[2], &v.epoch, &v.version, &v.release);
  ssinv_pkg p = {sizeof p,       "dpkg",         f[1].c_str(),
                 v.epoch.c_str(), v.version.c_str(), v.release.c_str(),
                 f[3].c_str(),    f[4].c_str(),   f[5].c_str(),
                 f[6].c_str(),    f[7].c_str(),   to_number(f[8]) * 1024,
                 f[0].c_str()};
  c->handed++;
  return c->cb(&p, c->host);
}

int plst_hand_rpm(plst_ctx *c, std::array<std::string, kFields> &f) {
  plst_values v;
  split_srpm(f[4], &v.source, &v.source_version);
  ssinv_pkg p = {sizeof p,        "rpm",          f[1].c_str(),
                 f[2].c_str(),    f[5].c_str(),   f[9].c_str(),
                 f[3].c_str(),    v.source.c_str(), v.source_version.c_str(),
                 f[6].c_str(),    f[7].c_str(),   to_number(f[8]),
                 f[0].c_str()};
  c->handed++;
  return c->cb(&p, c->host);
}

// One record's text (without its end mark) to the host; 1 for a record of
// another number of fields, which this format did not ask for.
int plst_record(plst_ctx *c, std::string_view rec) {
  std::array<std::string, kFields> f;
  size_t n = 0;
  for (;;) {
    size_t at = rec.find(c->marks.field);
    if (n == kFields) return 1;
    f[n++] = rec.substr(0, at);
    if (at == std::string_view::npos) break;
    rec.remove_prefix(at + c->marks.field.size());
  }
  if (n != kFields) return 1;
  int r = c->kind == ssgen_pkg::dpkg ? plst_hand_dpkg(c, f) : plst_hand_rpm(c, f);
  if (r != 0) c->host_stopped = true;
  return r;
}

// Every whole record in the buffer; what is left is the start of the next.
int plst_drain(plst_ctx *c) {
  size_t from = 0, end;
  while ((end = c->buf.find(c->marks.record, from)) != std::string::npos) {
    if (end - from > SSINV_PKG_RECORD_MAX) return 1;
    if (int r = plst_record(c, std::string_view(c->buf).substr(from, end - from)))
      return r;
    from = end + c->marks.record.size();
  }
  c->buf.erase(0, from);
  return c->buf.size() > SSINV_PKG_RECORD_MAX + c->marks.record.size() ? 1 : 0;
}

int plst_reader(FILE *fp, void *ctx) {
  plst_ctx *c = static_cast<plst_ctx *>(ctx);
  char chunk[kChunk];
  size_t got = fread(chunk, 1, sizeof chunk, fp);
  c->buf.append(chunk, got);
  if (int r = plst_drain(c)) return r;
  // Output that ends inside a record was cut short.
  return feof(fp) && !c->buf.empty() ? 1 : 0;
}

struct plst_run {
  ssinv_run_context *ctx; /* the call's */
  const char *root;
  ssinv_pkg_cb cb;
  void *host;
};

uint32_t plst_query(const plst_run &run, plst_ctx *c) {
  const bool dpkg = c->kind == ssgen_pkg::dpkg;
  const std::string fmt = dpkg ? dpkg_format(c->marks) : rpm_format(c->marks);
  ssgen_pdb_copy copy;
  if (run.root != nullptr)
    if (uint32_t why = copy.make(*run.ctx, c->kind, run.root)) return why;
  // Every value is one word, whatever it holds: no shell reads it.
  const char *dpkg_argv[] = {"dpkg-query", "-W", "-f", fmt.c_str(), nullptr,
                             nullptr, nullptr};
  const char *rpm_argv[] = {"rpm", "-qa", "--qf", fmt.c_str(), nullptr,
                            nullptr, nullptr};
  const char **argv = dpkg ? dpkg_argv : rpm_argv;
  if (run.root != nullptr) {
    argv[4] = dpkg ? "--admindir" : "--dbpath";
    argv[5] = copy.dir();
  }
  uint32_t why = ssgen_natv_run(*run.ctx, argv, plst_reader, c);
  if (c->host_stopped) return SSINV_NTV_CANCELLED;
  return why;
}

uint32_t plst_list(ssgen_pkg kind, void *ctx, uint64_t *handed) {
  const plst_run &run = *static_cast<const plst_run *>(ctx);
  plst_ctx c = {run.ctx, kind, plst_marks(plst_token()), run.cb, run.host, {},
               false, 0};
  uint32_t why = plst_query(run, &c);
  *handed = c.handed;
  return why;
}

}  // namespace

int ssgen_plst_read(FILE *fp, ssgen_pkg kind, const char *token,
                    ssinv_pkg_cb cb, void *host) {
  // A lower-level entry: it counts in the current context.
  plst_ctx c = {&ssinv_run_cur(), kind, plst_marks(token), cb, host, {},
               false, 0};
  int last = 0;
  while (!feof(fp) && !ferror(fp) && (last = plst_reader(fp, &c)) == 0) {
  }
  return last != 0 || ferror(fp) ? 1 : 0;
}

extern "C" uint32_t ssinv_list_pkgs(const char *want, const char *root,
                                    uint32_t secs, ssinv_pkg_cb cb,
                                    void *host) {
  if (cb == nullptr || (root != nullptr && root[0] != '/'))
    return SSINV_NTV_FAILED;
  uint32_t src = SSIO_PKG_RPM;
  if (ssio_pkg_src(want, &src) != 0) return SSINV_NTV_FAILED;
  // The call's own context, current while it runs so that a cancellation
  // reaches it; the package programs' limits stay those last set.
  const ssinv_run_context &was = ssinv_run_cur();
  ssinv_run_context ctx;
  ctx.natv_tmo = secs != 0 ? secs : SSGEN_NATV_TMO_DEF;
  ctx.natv_mem = was.natv_mem;
  ctx.natv_root = was.natv_root;
  ctx.sys_root = was.sys_root;
  ctx.cancel.store(SSINV_RUN_GOING);
  ssinv_run_scope scope(ctx, ssinv_run_tail::add);
  plst_run run = {&ctx, root, cb, host};
  uint32_t why = ssgen_natv_take(ctx, ssgen_pkg(src), root, plst_list, &run);
  if (why == SSINV_NTV_NONE && ssgen_cncl_get(ctx)) why = SSINV_NTV_CANCELLED;
  return why;
}
