/*
** ssiocfg.cpp: the configuration reader. It finds elements of the host's
** list by the value of their first attribute ("Name") and turns them into
** the data, option and scan masks, the version, the six file names and the
** packed lists of directories and masks. Order: module state and tables,
** the element lookups, then the exported set-up and readers.
*/
#include <stdlib.h>
#include <string.h>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"
#include "ssinv/xmlelem.h"

namespace ssio {
XmlElemAttrsList *xml;
const char *sig_inp, *flt_inp, *fil_out, *sig_out, *hdr_out, *ntv_out;
uint32_t dat, opt, scn, version;
}  // namespace ssio

using namespace ssio;

namespace {

constexpr char def_sig_inp[] = "swsigs.txt";
constexpr char def_flt_inp[] = "filter.txt";
constexpr char def_fil_out[] = "orvfscan.mif";
constexpr char def_sig_out[] = "orvsscan.mif";
constexpr char def_hdr_out[] = "orvwscan.mif";
constexpr char def_ntv_out[] = "orvrscan.mif";

constexpr char dat_tag[8][20] = {"Basic", "Match", "Basic", "Header",
                                 "Quick", "Crc32", "Md5",   "Native Scan"};
constexpr unsigned long dat_msk[8] = {0x01, 0x02, 0x04, 0x08,
                                      0x10, 0x20, 0x40, 0x80};
constexpr char opt_tag_sim[2][20] = {"Exec", "Filter"};
constexpr unsigned long opt_msk_sim[2] = {0x02, 0x01};
constexpr char opt_tag[2][20] = {"Mask Type", "Filter Tye"};
constexpr char opt_val[2][20] = {"Include", "Exclude"};
constexpr unsigned long opt_msk[2] = {0x04, 0x08};
constexpr char scn_tag[2][20] = {"File Scan", "Native Scan"};
constexpr unsigned long scn_msk[2] = {0x01, 0x02};

/* The file names in the order ssio_init reads them. */
struct file_key {
  const char *key;
  const char **name;
  const char *def;
};
const file_key file_keys[6] = {
    {"Sig In", &sig_inp, def_sig_inp},       {"Filter In", &flt_inp, def_flt_inp},
    {"File Out", &fil_out, def_fil_out},     {"Sig Out", &sig_out, def_sig_out},
    {"Header Out", &hdr_out, def_hdr_out},   {"Native Out", &ntv_out, def_ntv_out},
};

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

int ssio_xml_mask_sim(unsigned long *mask, const unsigned long *bits,
                      unsigned int n, const char (*names)[20]) {
  for (unsigned int i = 0; i < n; i++) {
    unsigned short flag;
    if (ssio_xml_bool_sim(&flag, names[i]) != 0) return 1;
    if (flag) *mask |= bits[i];
  }
  return 0;
}

int ssio_xml_mask(unsigned long *mask, const unsigned long *bits, unsigned int n,
                  const char (*names)[20], const char (*values)[20]) {
  for (unsigned int i = 0; i < n; i++) {
    unsigned short flag;
    if (ssio_xml_bool(&flag, names[i], values[i]) != 0) return 1;
    if (flag) *mask |= bits[i];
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

namespace {

/* A mask read by presence alone, which cannot fail: into state and out. */
int presence_mask(uint32_t *state, uint32_t *out, const unsigned long *bits,
                  unsigned int n, const char (*names)[20]) {
  unsigned long m = 0;
  ssio_xml_mask_sim(&m, bits, n, names);
  *state = static_cast<uint32_t>(m);
  *out = *state;
  return 0;
}

}  // namespace

extern "C" {

int ssio_init(XmlElemAttrsList *list) {
  if (list == nullptr) return 1;
  xml = list;
  for (const file_key &k : file_keys) {
    char *value;
    if (ssio_xml_cstr(&value, k.key) != 0) return 1;
    *k.name = value != nullptr ? value : k.def;
  }
  return ssio_set_version(&version) != 0 ? 1 : 0;
}

int ssio_rstr(XmlElemAttrsList *) {
  for (const file_key &k : file_keys) *k.name = k.def;
  return 0;
}

int ssio_abrt(XmlElemAttrsList *list) { return ssio_rstr(list); }

int ssio_set_dat(uint32_t *out) { return presence_mask(&dat, out, dat_msk, 8, dat_tag); }

int ssio_set_opt(uint32_t *out) {
  unsigned long m = 0;
  if (ssio_xml_mask_sim(&m, opt_msk_sim, 2, opt_tag_sim) != 0) return 1;
  if (ssio_xml_mask(&m, opt_msk, 2, opt_tag, opt_val) != 0) return 1;
  opt = static_cast<uint32_t>(m);
  *out = opt;
  return 0;
}

int ssio_set_scn(uint32_t *out) { return presence_mask(&scn, out, scn_msk, 2, scn_tag); }

int ssio_set_version(uint32_t *out) {
  char *value;
  if (ssio_xml_cstr(&value, "DQR_Version") != 0) return 1;
  version = value != nullptr && strcmp(value, "1.1") == 0 ? 1 : 2;
  *out = version;
  return 0;
}

int ssio_set_idir(char **out) { return ssio_xml_slst(out, "Include Directory"); }
int ssio_set_edir(char **out) { return ssio_xml_slst(out, "Exclude Directory"); }
int ssio_set_fmsk(char **out) { return ssio_xml_slst(out, "File Mask"); }

}  // extern "C"
