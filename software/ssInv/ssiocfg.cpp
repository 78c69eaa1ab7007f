/*
** ssiocfg.cpp: the configuration reader. It finds elements of the host's
** list by the value of their first attribute ("Name") and turns them into
** the data, option and scan masks, the version, the file names, the
** checksum cache's name, the packed lists of directories and masks and the
** file-system types named, all
** by the one vocabulary table (ssio_int.h) that a host can also read.
** Order: module state and tables, the element lookups, then the exported
** set-up, readers and vocabulary.
*/
#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "common/sys/sssys.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssio.h"
#include "ssinv/xmlelem.h"

namespace {

constexpr char def_sig_inp[] = "swsigs.txt";
constexpr char def_flt_inp[] = "filter.txt";
constexpr char def_fil_out[] = "orvfscan.mif";
constexpr char def_sig_out[] = "orvsscan.mif";
constexpr char def_hdr_out[] = "orvwscan.mif";
constexpr char def_ntv_out[] = "orvrscan.mif";
constexpr char def_chk_out[] = "orvkscan.mif";

/* The file names in the order ssio_init reads them. */
struct file_key {
  uint32_t which;
  const char *key;
  const char *ssio_config::*name;
  const char *def;
};
using cfg = ssio_config;
const file_key file_keys[7] = {
    {SSIO_FILE_SIG_IN, ssio_elem("Sig In"), &cfg::sig_inp, def_sig_inp},
    {SSIO_FILE_FILTER_IN, ssio_elem("Filter In"), &cfg::flt_inp, def_flt_inp},
    {SSIO_FILE_FILE_OUT, ssio_elem("File Out"), &cfg::fil_out, def_fil_out},
    {SSIO_FILE_SIG_OUT, ssio_elem("Sig Out"), &cfg::sig_out, def_sig_out},
    {SSIO_FILE_HEADER_OUT, ssio_elem("Header Out"), &cfg::hdr_out, def_hdr_out},
    {SSIO_FILE_NATIVE_OUT, ssio_elem("Native Out"), &cfg::ntv_out, def_ntv_out},
    {SSIO_FILE_CHECK_OUT, ssio_elem("Check Out"), &cfg::chk_out, def_chk_out},
};

const file_key *file_key_of(uint32_t which) {
  for (const file_key &k : file_keys)
    if (k.which == which) return &k;
  return nullptr;
}

/* The element's second attribute when the element is named name, else
** null; *named tells whether it was named so at all. */
attr *named_second(XmlElemAttrs *e, const char *name, bool *named) {
  *named = false;
  if (e == nullptr) return nullptr;
  e->reset();
  attr *first = e->getNext();
  if (first == nullptr || strcmp(first->name, "Name") != 0 ||
      strcmp(first->value, name) != 0)
    return nullptr;
  *named = true;
  return e->getNext();
}

/* Calls fn(second attribute) for each element named name that carries a
** second attribute, until fn returns non-zero; returns that value or 0.
** A stored null element ends the list, as every reader takes it. */
template <class Fn>
int each_named(const char *name, Fn fn) {
  if (ssio_cfg().xml == nullptr) return 0;
  XmlElemAttrsList *xml = ssio_cfg().xml;
  xml->reset();
  for (XmlElemAttrs *e = xml->getNext(); e != nullptr; e = xml->getNext()) {
    bool named;
    attr *second = named_second(e, name, &named);
    if (second == nullptr) continue;
    int r = fn(second);
    if (r != 0) return r;
  }
  return 0;
}

bool is_value(const attr *a) { return strcmp(a->name, "Value") == 0; }

}  // namespace

int ssio_xml_bool_sim(unsigned short *flag, const char *name) {
  *flag = 0;
  if (ssio_cfg().xml == nullptr) return 0;
  XmlElemAttrsList *xml = ssio_cfg().xml;
  xml->reset();
  for (XmlElemAttrs *e = xml->getNext(); e != nullptr; e = xml->getNext()) {
    bool named;
    named_second(e, name, &named);
    if (named) {
      *flag = 1;
      break;
    }
  }
  return 0;
}

int ssio_xml_bool(unsigned short *flag, const char *name, const char *value) {
  *flag = 0;
  int r = each_named(name, [&](attr *second) {
    if (!is_value(second)) return 1;
    *flag = strcmp(second->value, value) == 0 ? 1 : 0;
    return 2;  // decided
  });
  return r == 1 ? 1 : 0;
}

int ssio_xml_mask(uint32_t *mask, uint32_t ssio_elem_row::*field) {
  for (const ssio_elem_row &r : ssio_elems) {
    if (r.*field == 0) continue;
    unsigned short flag;
    if (r.kind == SSIO_KIND_PRESENCE)
      ssio_xml_bool_sim(&flag, r.name);
    else if (ssio_xml_bool(&flag, r.name, r.value) != 0)
      return 1;
    if (flag) *mask |= r.*field;
  }
  return 0;
}

int ssio_xml_cstr(char **out, const char *name) {
  *out = nullptr;
  int r = each_named(name, [&](attr *second) {
    if (!is_value(second)) return 1;
    *out = second->value;
    return 2;
  });
  return r == 1 ? 1 : 0;
}

int ssio_xml_slst(char **out, const char *name) {
  size_t total = 0;
  int r = each_named(name, [&](attr *second) {
    if (!is_value(second)) return 1;
    total += strlen(second->value) + 1;
    return 0;
  });
  if (r != 0) return 1;
  char *buf = static_cast<char *>(ss_sys.malloc(total + 1));
  *out = buf;
  if (buf == nullptr) return 1;
  char *pos = buf;
  each_named(name, [&](attr *second) {
    size_t len = strlen(second->value) + 1;
    memcpy(pos, second->value, len);
    pos += len;
    return 0;
  });
  *pos = '\0';
  return 0;
}

extern "C" int ssio_init(XmlElemAttrsList *list) {
  if (list == nullptr) return 1;
  ssio_config &cfg = ssio_cfg();
  cfg.xml = list;
  for (const file_key &k : file_keys) {
    char *value;
    if (ssio_xml_cstr(&value, k.key) != 0) return 1;
    cfg.*k.name = value != nullptr ? value : k.def;
  }
  if (ssio_set_version(&cfg.version) != 0) return 1;
  // Numbers the scans read later are judged now, before any report exists;
  // so is the checksum cache's name.
  uint64_t limit, memory;
  uint32_t timeout, workers;
  const char *cache;
  return ssio_set_cksm_lim(&limit) != 0 || ssio_set_natv_tmo(&timeout) != 0 ||
         ssio_set_natv_mem(&memory) != 0 || ssio_set_wrk(&workers) != 0 ||
         ssio_get_ccache(&cache) != 0;
}

extern "C" int ssio_rstr(XmlElemAttrsList *) {
  ssinv_run_context &run = ssinv_run_cur();
  for (const file_key &k : file_keys) run.cfg.*k.name = k.def;
  // The list is the host's: once the run is over it may be gone, and what
  // the scans read from it (the root points into it) goes with it.
  run.cfg.xml = nullptr;
  run.cksm_limit = SSGEN_CKSM_NO_LIMIT;
  run.workers = 0;
  run.natv_tmo = SSGEN_NATV_TMO_DEF;
  run.natv_mem = SSGEN_NATV_MEM_DEF;
  run.natv_root = nullptr;
  return 0;
}

extern "C" int ssio_abrt(XmlElemAttrsList *list) { return ssio_rstr(list); }

// Data and scan masks are read by presence alone and cannot fail.
extern "C" int ssio_set_dat(uint32_t *out) {
  uint32_t &dat = ssio_cfg().dat;
  dat = 0;
  ssio_xml_mask(&dat, &ssio_elem_row::dat);
  *out = dat;
  return 0;
}

extern "C" int ssio_set_opt(uint32_t *out) {
  uint32_t m = 0;
  if (ssio_xml_mask(&m, &ssio_elem_row::opt) != 0) return 1;
  ssio_cfg().opt = m;
  *out = m;
  return 0;
}

extern "C" int ssio_set_scn(uint32_t *out) {
  uint32_t &scn = ssio_cfg().scn;
  scn = 0;
  ssio_xml_mask(&scn, &ssio_elem_row::scn);
  *out = scn;
  return 0;
}

extern "C" int ssio_set_version(uint32_t *out) {
  char *value;
  if (ssio_xml_cstr(&value, ssio_elem("DQR_Version")) != 0) return 1;
  uint32_t version = value != nullptr && strcmp(value, "1.1") == 0 ? 1 : 2;
  ssio_cfg().version = version;
  *out = version;
  return 0;
}

extern "C" int ssio_set_idir(char **out) {
  return ssio_xml_slst(out, ssio_elem("Include Directory"));
}
extern "C" int ssio_set_edir(char **out) {
  return ssio_xml_slst(out, ssio_elem("Exclude Directory"));
}
extern "C" int ssio_set_fmsk(char **out) {
  return ssio_xml_slst(out, ssio_elem("File Mask"));
}

extern "C" int ssio_get_ccache(const char **name) {
  char *value = nullptr;
  int rc = ssio_cfg().xml != nullptr
               ? ssio_xml_cstr(&value, ssio_elem("Checksum Cache"))
               : 0;
  *name = rc == 0 ? value : nullptr;
  return rc;
}

extern "C" const char *ssio_elem_name(uint32_t i, uint32_t *kind) {
  if (i >= std::size(ssio_elems)) return nullptr;
  if (kind != nullptr) *kind = ssio_elems[i].kind;
  return ssio_elems[i].name;
}

extern "C" int ssio_get_file(uint32_t which, const char **elem,
                             const char **deflt, const char **name) {
  const file_key *k = file_key_of(which);
  if (k == nullptr) return 1;
  if (elem != nullptr) *elem = k->key;
  if (deflt != nullptr) *deflt = k->def;
  if (name == nullptr) return 0;
  char *value = nullptr;
  int bad = ssio_cfg().xml != nullptr && ssio_xml_cstr(&value, k->key) != 0;
  *name = value != nullptr ? value : k->def;
  return bad;
}

namespace {

/* Decimal digits only, at most max: no sign, blank or suffix, so that a
** value means the same to every reader. */
bool parse_count(const char *text, uint64_t max, uint64_t *out) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    uint64_t d = uint64_t(*p - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

int ssio_set_cksm_lim(uint64_t *bytes) {
  char *value;
  *bytes = UINT64_MAX;
  if (ssio_cfg().xml == nullptr) return 0;
  if (ssio_xml_cstr(&value, ssio_elem("Checksum Limit")) != 0) return 1;
  if (value == nullptr) return 0;
  // The largest value stays a limit, never the "no limit" mark.
  return parse_count(value, UINT64_MAX - 1, bytes) ? 0 : 1;
}

int ssio_set_natv_tmo(uint32_t *secs) {
  char *value;
  *secs = 600;
  if (ssio_cfg().xml == nullptr) return 0;
  if (ssio_xml_cstr(&value, ssio_elem("Package Timeout")) != 0) return 1;
  if (value == nullptr) return 0;
  uint64_t v;
  // A deadline of no time at all would fail every query.
  if (!parse_count(value, UINT32_MAX, &v) || v == 0) return 1;
  *secs = uint32_t(v);
  return 0;
}

int ssio_set_natv_mem(uint64_t *bytes) {
  char *value;
  *bytes = SSGEN_NATV_MEM_DEF;
  if (ssio_cfg().xml == nullptr) return 0;
  if (ssio_xml_cstr(&value, ssio_elem("Package Memory")) != 0) return 1;
  if (value == nullptr) return 0;
  // RLIM_INFINITY is no bound; none at all would start no program.
  if (!parse_count(value, RLIM_INFINITY - 1, bytes) || *bytes == 0) return 1;
  return 0;
}

int ssio_set_wrk(uint32_t *count) {
  char *value;
  *count = 0;
  if (ssio_cfg().xml == nullptr) return 0;
  if (ssio_xml_cstr(&value, ssio_elem("Worker Threads")) != 0) return 1;
  if (value == nullptr) return 0;
  uint64_t v;
  if (!parse_count(value, SSIO_WRK_MAX, &v)) return 1;
  *count = uint32_t(v);
  return 0;
}

int ssio_set_fsty(ssgen_fs_set *set) {
  return each_named(ssio_elem("File System"), [&](attr *second) {
    return is_value(second) && ssgen_fs_add(set, second->value) ? 0 : 1;
  });
}
