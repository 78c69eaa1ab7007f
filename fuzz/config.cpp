// config.cpp: the configuration reader over random element lists. Every
// reader result (file names, masks, version, packed lists) must equal what
// a plain model of the lookups gives for the same list, and every packed
// list must be well formed; the file-system types named are refused for
// any name the library does not take, else each one is entered. Null elements and null attribute records are
// stored too: a list's cursor takes them for its end.
#include <string.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "fuzzutil.h"
#include "software/ssGen/fs_types.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssio.h"
#include "ssinv/xmlelem.h"

namespace {

// Only an exact "Name" or "Value" satisfies the model's comparisons; the other three are near
// misses in case, trailing space and emptiness, there to show that the library matches just as
// strictly.
const char *const kNames[] = {"Name", "Value", "value", "Name ", ""};
// Keys and values share one vocabulary, so a key can also turn up as a value. "include" and
// "1.1.1" sit beside "Include" and "1.1" to exercise inexact matches.
const char *const kValues[] = {"Basic",
                               "Match",
                               "Header",
                               "Quick",
                               "Crc32",
                               "Md5",
                               "Sha256",
                               "Mode Bits",
                               "Native Scan",
                               "File Scan",
                               "Exec",
                               "Filter",
                               "Mask Type",
                               "Filter Tye",
                               "Include",
                               "Exclude",
                               "include",
                               "DQR_Version",
                               "1.1",
                               "1.1.1",
                               "Sig In",
                               "Filter In",
                               "File Out",
                               "Sig Out",
                               "Header Out",
                               "Native Out",
                               "Include Directory",
                               "Exclude Directory",
                               "File Mask",
                               "",
                               "/usr",
                               "*.so",
                               "File System",
                               "tmpfs",
                               "Overlay",
                               "proc",
                               "System Root",
                               "/",
                               "Facts In",
                               "Package Check",
                               "Check Out"};
constexpr size_t kNValues = sizeof kValues / sizeof *kValues;

struct Attr {
  const char *name;
  const char *value;
};
using Elem = std::vector<std::optional<Attr>>;
using Model = std::vector<std::optional<Elem>>;

// Owns the free texts that both the list and the model point to. A deque is needed because
// push_back leaves its existing strings where they are; in a vector, growth could move them and
// invalidate pointers already handed out.
class Builder {
 public:
  const char *keep(std::string s) {
    texts_.push_back(std::move(s));
    return texts_.back().c_str();
  }
  // The vocabulary is covered twice before free text begins. With n = 5, bytes 0 to 4 and 5 to 9
  // choose an entry (7 gives vocab[2], "value"), and 10 upwards reads text. Text stays reachable
  // only while 2 * n is below 256.
  const char *pick(FuzzInput &in, const char *const *vocab, size_t n) {
    uint8_t c = in.byte();
    if (c < n) return vocab[c];
    if (c < 2 * n) return vocab[c - n];
    return keep(in.text());
  }

 private:
  std::deque<std::string> texts_;
};

// What a cursor walk sees: everything before the first null record.
template <class T>
size_t visible(const std::vector<std::optional<T>> &v) {
  size_t i = 0;
  while (i < v.size() && v[i].has_value()) i++;
  return i;
}

// The second attribute of an element named n, or null; *named as well.
const Attr *second_of(const Elem &e, const char *n, bool *named) {
  // Position matters: the key must be the first attribute, and whatever comes second is returned
  // without a look at its name, which callers judge. A null first record hides the whole element;
  // a null second one leaves it named but without a value.
  size_t k = visible(e);
  *named = k >= 1 && strcmp(e[0]->name, "Name") == 0 && strcmp(e[0]->value, n) == 0;
  return *named && k >= 2 ? &*e[1] : nullptr;
}

// A name alone is enough here, whereas m_cstr and m_slst pass over an element that has no second
// attribute.
bool m_present(const Model &m, const char *n) {
  for (size_t i = 0; i < visible(m); i++) {
    bool named;
    second_of(*m[i], n, &named);
    if (named) return true;
  }
  return false;
}

// 0 with *out (null when no element decided), or 1 for a malformed one.
int m_cstr(const Model &m, const char *n, const char **out) {
  *out = nullptr;
  for (size_t i = 0; i < visible(m); i++) {
    bool named;
    const Attr *s = second_of(*m[i], n, &named);
    if (s == nullptr) continue;
    // The first element with a second attribute decides, even if a later one is well formed: "Sig
    // In" with "value" gives 1 although a correct "Sig In" follows.
    if (strcmp(s->name, "Value") != 0) return 1;
    *out = s->value;
    return 0;
  }
  return 0;
}

// Unlike m_cstr this gathers every match. Values "/usr" and "/" pack into 8 bytes: 5, then 2, then
// the closing NUL. No match gives a single NUL. After a return of 1, *out may hold a partial list
// and must not be used.
int m_slst(const Model &m, const char *n, std::string *out) {
  out->clear();
  for (size_t i = 0; i < visible(m); i++) {
    bool named;
    const Attr *s = second_of(*m[i], n, &named);
    if (s == nullptr) continue;
    if (strcmp(s->name, "Value") != 0) return 1;
    out->append(s->value);
    out->push_back('\0');
  }
  out->push_back('\0');
  return 0;
}

void check_list(int (*fn)(char **), const Model &m, const char *key) {
  std::string want;
  int wr = m_slst(m, key, &want);
  char *got = nullptr;
  int r = fn(&got);
  FUZZ_CHECK(r == wr);
  if (r == 0) {
    FUZZ_CHECK(got != nullptr);
    // The length includes the closing NUL, and comparing by length goes on past an empty value,
    // where a string walk would stop.
    FUZZ_CHECK(memcmp(got, want.data(), want.size()) == 0);
    free(got);
  }
}

// name is the address of the configuration field, not its value, so a table built before ssio_init
// still reads what that call stored.
struct FileKey {
  const char *key;
  const char **name;
  const char *def;
};

void check_init(XmlElemAttrsList *list, const Model &m) {
  const FileKey keys[] = {{"Sig In", &ssio_cfg().sig_inp, "swsigs.txt"},
                          {"Filter In", &ssio_cfg().flt_inp, "filter.txt"},
                          {"File Out", &ssio_cfg().fil_out, "orvfscan.mif"},
                          {"Sig Out", &ssio_cfg().sig_out, "orvsscan.mif"},
                          {"Header Out", &ssio_cfg().hdr_out, "orvwscan.mif"},
                          {"Native Out", &ssio_cfg().ntv_out, "orvrscan.mif"},
                          {"Check Out", &ssio_cfg().chk_out, "orvkscan.mif"}};
  int want = 0;
  for (const FileKey &k : keys) {
    const char *v;
    if (m_cstr(m, k.key, &v) != 0) {
      want = 1;
      break;
    }
  }
  const char *ver;
  if (want == 0 && m_cstr(m, "DQR_Version", &ver) != 0) want = 1;
  FUZZ_CHECK(ssio_init(list) == want);
  if (want != 0) return;
  for (const FileKey &k : keys) {
    const char *v;
    m_cstr(m, k.key, &v);
    // The name is the host's own text, not a copy.
    if (v != nullptr)
      FUZZ_CHECK(*k.name == v);
    else
      FUZZ_CHECK(strcmp(*k.name, k.def) == 0);
  }
  // ver is set by now: reaching this line needs want == 0, which means the DQR_Version lookup ran.
  // Only the exact "1.1" selects 1; "1.1.1" or no version gives 2.
  FUZZ_CHECK(ssio_cfg().version == (ver != nullptr && strcmp(ver, "1.1") == 0 ? 1u : 2u));
}

// Every name a type the walk may be told to enter, and each one's type
// then entered. An empty name is one too, so the values are not packed.
void check_types(const Model &m) {
  std::vector<const char *> names;
  int wr = 0;
  for (size_t i = 0; i < visible(m); i++) {
    bool named;
    const Attr *s = second_of(*m[i], "File System", &named);
    if (s == nullptr) continue;
    // One bad entry fails the whole call. The loop may go on collecting names, since none is used
    // once wr is 1.
    if (strcmp(s->name, "Value") != 0 || ssinv_fs_magic(s->value, nullptr) != 0) wr = 1;
    names.push_back(s->value);
  }
  ssgen_fs_set set;
  FUZZ_CHECK(ssio_set_fsty(&set) == wr);
  if (wr != 0) return;
  for (const char *n : names) {
    uint32_t magic = 0;
    ssinv_fs_magic(n, &magic);
    FUZZ_CHECK(ssgen_fs_accepts(&set, magic));
  }
}

void check_masks(const Model &m) {
  // The index is the bit number, so the order must not change. "Basic" stands at 0 and 2 and sets
  // both: "Basic" with "Md5" (index 6) gives 1 + 4 + 64 = 69.
  static const char *const dat_tag[] = {"Basic", "Match", "Basic",       "Header", "Quick",
                                        "Crc32", "Md5",   "Native Scan", "Sha256",
                                        "Package Check"};
  uint32_t want = 0;
  for (size_t i = 0; i < sizeof dat_tag / sizeof *dat_tag; i++)
    if (m_present(m, dat_tag[i])) want |= 1u << i;
  uint32_t got = 0xdeadbeef;
  FUZZ_CHECK(ssio_set_dat(&got) == 0 && got == want && ssio_cfg().dat == want);

  want = (m_present(m, "File Scan") ? 1u : 0u) | (m_present(m, "Native Scan") ? 2u : 0u);
  FUZZ_CHECK(ssio_set_scn(&got) == 0 && got == want);

  want = (m_present(m, "Filter") ? 1u : 0u) | (m_present(m, "Exec") ? 2u : 0u) |
         (m_present(m, "Mode Bits") ? 16u : 0u);
  const char *mt, *ft;
  // The bitwise | makes both lookups run, so mt and ft are both set; || would skip the second
  // after a failure of the first.
  int wr = m_cstr(m, "Mask Type", &mt) | m_cstr(m, "Filter Tye", &ft);
  if (wr == 0) {
    if (mt != nullptr && strcmp(mt, "Include") == 0) want |= 4;
    if (ft != nullptr && strcmp(ft, "Exclude") == 0) want |= 8;
  }
  got = 0xdeadbeef;
  FUZZ_CHECK(ssio_set_opt(&got) == wr);
  if (wr == 0) FUZZ_CHECK(got == want);
}

/* "System Root": an absolute directory, "/" meaning none. */
void check_sysroot(const Model &m) {
  const char *v;
  // The leading slash is tested before stat, so a relative path is refused whatever it names. stat
  // follows links, so a link to a directory is accepted.
  int wr = m_cstr(m, "System Root", &v);
  struct stat st;
  if (wr == 0 && v != nullptr &&
      (v[0] != '/' || stat(v, &st) != 0 || !S_ISDIR(st.st_mode)))
    wr = 1;
  // The marker shows whether the reader wrote its result: null is expected on failure too, not
  // only for an absent root or "/".
  const char *got = "unset";
  FUZZ_CHECK(ssio_set_sysroot(&got) == wr);
  if (wr != 0 || v == nullptr || strcmp(v, "/") == 0)
    FUZZ_CHECK(got == nullptr);
  else
    FUZZ_CHECK(got == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  // Declared before the list and the model so that it is destroyed after them, as both hold
  // pointers into its texts.
  Builder b;
  Model model;
  XmlElemAttrsList list;
  // Each step adds the same record to the list and to the model. Byte 0xff stores a null element;
  // any other gives op % 4 attributes, so 6 makes two. Elements after a null are still added, to
  // check that the readers ignore them.
  while (!in.empty() && model.size() < 64) {
    uint8_t op = in.byte();
    if (op == 0xff) {
      list.addXmlElemAttrs(nullptr);
      model.emplace_back();
      continue;
    }
    auto *e = new XmlElemAttrs;
    Elem em;
    for (int k = op % 4; k > 0; k--) {
      if (in.byte() == 0xff) {
        e->addAttr(nullptr);
        em.emplace_back();
        continue;
      }
      // Braces fix the order of evaluation, so the name's bytes are taken before the value's. The
      // library's record gets the same pointers, which the pointer comparisons in check_init and
      // check_sysroot rely on.
      Attr a{b.pick(in, kNames, 5), b.pick(in, kValues, kNValues)};
      e->addAttr(new attr{const_cast<char *>(a.name), const_cast<char *>(a.value)});
      em.push_back(a);
    }
    list.addXmlElemAttrs(e);
    model.push_back(std::move(em));
  }
  // This must come first: it hands the list to ssio_init, and the later readers take no list. They
  // are checked even when ssio_init returned 1.
  check_init(&list, model);
  check_masks(model);
  uint32_t v;
  const char *ver;
  int wv = m_cstr(model, "DQR_Version", &ver);
  FUZZ_CHECK(ssio_set_version(&v) == wv);
  check_list(ssio_set_idir, model, "Include Directory");
  check_list(ssio_set_edir, model, "Exclude Directory");
  check_list(ssio_set_fmsk, model, "File Mask");
  check_types(model);
  check_sysroot(model);
  // The texts die with this call, so the reset has to put the default name back in place of a
  // pointer into them before the next input runs.
  FUZZ_CHECK(ssio_rstr(&list) == 0);
  FUZZ_CHECK(strcmp(ssio_cfg().fil_out, "orvfscan.mif") == 0);
  return 0;
}
