// Configuration element lists and the configuration reader.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/sys/sssys.h"
#include "software/ssGen/fs_types.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssconf.h"
#include "support/cfglist.h"

namespace {

// Splits a packed list, in which the strings lie end to end, each with its own NUL, and one more
// NUL closes the list. The step strlen(p) + 1 lands on the next string or on that closing NUL, so
// an empty string can't be an entry: it reads as the end. A buffer that starts with NUL gives an
// empty vector.
std::vector<std::string> unpack(const char *buf) {
  std::vector<std::string> out;
  for (const char *p = buf; *p != '\0'; p += strlen(p) + 1) out.emplace_back(p);
  return out;
}

// The elements come from new and are not deleted here, because the list deletes them in its
// destructor. The cursor keeps its place across additions, so reading and appending may be mixed
// freely.
TEST(XmlElemAttrsList, CursorRules) {
  XmlElemAttrsList list;
  EXPECT_EQ(list.getNumElemAttrs(), 0);
  EXPECT_EQ(list.getNext(), nullptr);
  XmlElemAttrs *e[3] = {new XmlElemAttrs, new XmlElemAttrs, new XmlElemAttrs};
  // Appended after an empty getNext: returned without a reset.
  list.addXmlElemAttrs(e[0]);
  EXPECT_EQ(list.getNext(), e[0]);
  list.addXmlElemAttrs(e[1]);
  list.addXmlElemAttrs(e[2]);
  EXPECT_EQ(list.getNumElemAttrs(), 3);
  EXPECT_EQ(list.getNext(), e[1]);
  EXPECT_EQ(list.getNext(), e[2]);
  // Reading twice at the end must neither wrap round nor lose the place: the element added next is
  // still the one returned.
  EXPECT_EQ(list.getNext(), nullptr);
  EXPECT_EQ(list.getNext(), nullptr);
  auto *late = new XmlElemAttrs;
  list.addXmlElemAttrs(late);
  EXPECT_EQ(list.getNext(), late);
  EXPECT_EQ(list.reset(), 1);
  EXPECT_EQ(list.getNext(), e[0]);
}

// A null element counts towards getNumElemAttrs and comes back as nullptr, just as the end of the
// list does. A loop that stops at the first nullptr therefore misses what follows, here the
// element a.
TEST(XmlElemAttrsList, NullElementEndsTraversalAndIsSkippedOnDestruction) {
  auto *list = new XmlElemAttrsList;
  auto *a = new XmlElemAttrs;
  list->addXmlElemAttrs(nullptr);
  list->addXmlElemAttrs(a);
  EXPECT_EQ(list->getNumElemAttrs(), 2);
  EXPECT_EQ(list->getNext(), nullptr);
  EXPECT_EQ(list->getNext(), a);  // the cursor did move onto the null node
  delete list;                    // ASan reports a leak or double free here
}

TEST(XmlElemAttrs, AttributesComeBackAsAdded) {
  char n1[] = "Name", v1[] = "Basic", n2[] = "Value", v2[] = "x";
  auto *e = new XmlElemAttrs;
  attr *a1 = new attr{n1, v1}, *a2 = new attr{n2, v2};
  e->addAttr(a1);
  e->addAttr(a2);
  EXPECT_EQ(e->getNumAttrs(), 2);
  e->reset();
  EXPECT_EQ(e->getNext(), a1);
  EXPECT_EQ(e->getNext(), a2);
  EXPECT_EQ(e->getNext(), nullptr);
  // This element was never given to a list, so the test has to delete it; the two records go with
  // it.
  delete e;
  EXPECT_STREQ(v1, "Basic");  // texts are the host's and stay untouched
}

// The list owns its elements and they own their records: one delete
// releases all of them (the sanitizer run reports a leak or a double
// free), while the texts stay the host's.
TEST(XmlElemAttrsList, DestructionReleasesElementsAndRecordsNotTexts) {
  // Both elements point at these same stack arrays, so a destructor that freed the texts would
  // free memory that never came from the heap.
  char n[] = "Name", v1[] = "File Out", vn[] = "Value", v2[] = "a.mif";
  auto *list = new XmlElemAttrsList;
  for (int i = 0; i < 2; i++) {
    auto *e = new XmlElemAttrs;
    e->addAttr(new attr{n, v1});
    e->addAttr(new attr{vn, v2});
    e->addAttr(nullptr);  // skipped on destruction
    EXPECT_EQ(e->getNumAttrs(), 3);
    list->addXmlElemAttrs(e);
  }
  delete list;
  EXPECT_STREQ(n, "Name");
  EXPECT_STREQ(v1, "File Out");
  EXPECT_STREQ(vn, "Value");
  EXPECT_STREQ(v2, "a.mif");
}

// Each case: the elements, then what the reader must give.
struct MaskCase {
  const char *what;
  // Outer vector: the elements in list order. Inner: each element's attributes as name and value,
  // in the order they are added. Both orders matter to the reader.
  std::vector<std::vector<std::pair<std::string, std::string>>> elems;
  uint32_t dat, opt, scn;
  // Expected return of ssio_set_opt. When it is 1 the opt column is not compared, since the call
  // must then leave its output alone.
  int opt_result;
};

// The masks are sums of bits. Basic alone gives 0x05 and Md5 adds 0x40, hence 0x45 for the pair.
// Among the options Exec gives 0x02, Mask Type with Include 0x04 and Mode Bits 0x10. A Mask Type
// without a value decides nothing, so a later Include still sets 0x04; one with Exclude does
// decide, and the Include after it is ignored. A misnamed second attribute is an error for Mask
// Type and Filter Tye, but not for elements that count by presence.
const std::vector<MaskCase> mask_cases = {
    {"basic and md5", {{{"Name", "Basic"}}, {{"Name", "Md5"}}}, 0x45, 0, 0, 0},
    {"native scan only", {{{"Name", "Native Scan"}}}, 0x80, 0, 0x02, 0},
    {"every data element",
     {{{"Name", "Basic"}},
      {{"Name", "Match"}},
      {{"Name", "Header"}},
      {{"Name", "Quick"}},
      {{"Name", "Crc32"}},
      {{"Name", "Md5"}},
      {{"Name", "File Scan"}}},
     0x7f,
     0,
     0x01,
     0},
    {"mask type lower case", {{{"Name", "Mask Type"}, {"Value", "include"}}}, 0, 0, 0, 0},
    {"mask type first without value",
     {{{"Name", "Mask Type"}}, {{"Name", "Mask Type"}, {"Value", "Include"}}},
     0,
     0x04,
     0,
     0},
    {"only first deciding element counts",
     {{{"Name", "Mask Type"}, {"Value", "Exclude"}}, {{"Name", "Mask Type"}, {"Value", "Include"}}},
     0,
     0,
     0,
     0},
    {"mask type second attribute misnamed",
     {{{"Name", "Mask Type"}, {"value", "Include"}}},
     0,
     0,
     0,
     1},
    {"filter tye misnamed", {{{"Name", "Filter Tye"}, {"Val", "Exclude"}}}, 0, 0, 0, 1},
    {"basic with a value is still present", {{{"Name", "Basic"}, {"Value", "no"}}}, 0x05, 0, 0, 0},
    {"presence with odd attribute never fails",
     {{{"Name", "Exec"}, {"Bogus", "1"}}},
     0,
     0x02,
     0,
     0},
    {"all options",
     {{{"Name", "Exec"}},
      {{"Name", "Filter"}},
      {{"Name", "Mask Type"}, {"Value", "Include"}},
      {{"Name", "Filter Tye"}, {"Value", "Exclude"}}},
     0,
     0x0f,
     0,
     0},
    {"mode bits is an option alone", {{{"Name", "Mode Bits"}}}, 0, 0x10, 0, 0},
    {"first attribute not Name", {{{"Value", "Basic"}, {"Name", "Basic"}}}, 0, 0, 0, 0},
    {"case matters", {{{"Name", "basic"}}, {{"Name", "MD5"}}}, 0, 0, 0, 0},
    {"empty element is never named", {{}}, 0, 0, 0, 0},
};

class ConfigReader : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT. PackedListFailures replaces ss_sys.malloc and leaves it so,
  // relying on this to keep the replacement from later tests.
  void TearDown() override { ss_sys_reset(); }
};

TEST_F(ConfigReader, MasksFromElements) {
  for (const auto &c : mask_cases) {
    SCOPED_TRACE(c.what);
    CfgList cfg;
    for (const auto &e : c.elems) cfg.raw(e);
    // Init succeeds in the malformed option cases too: the fault shows only when ssio_set_opt
    // reads the element.
    ASSERT_EQ(ssio_init(cfg.get()), 0);
    // No case expects 99, so an output that was not written can't pass for a result.
    uint32_t dat = 99, opt = 99, scn = 99;
    EXPECT_EQ(ssio_set_dat(&dat), 0);
    EXPECT_EQ(dat, c.dat);
    EXPECT_EQ(ssio_set_scn(&scn), 0);
    EXPECT_EQ(scn, c.scn);
    // A marker in the shared configuration, to show that a failed ssio_set_opt changes neither the
    // caller's variable nor the stored mask.
    ssio_cfg().opt = 77;
    EXPECT_EQ(ssio_set_opt(&opt), c.opt_result);
    if (c.opt_result == 0) {
      EXPECT_EQ(opt, c.opt);
    } else {
      EXPECT_EQ(opt, 99u);  // untouched on failure
      EXPECT_EQ(ssio_cfg().opt, 77u);
    }
    ssio_rstr(cfg.get());
  }
}

TEST_F(ConfigReader, FileNamesAndDefaults) {
  {
    CfgList cfg;
    ASSERT_EQ(ssio_init(cfg.get()), 0);
    EXPECT_STREQ(ssio_cfg().sig_inp, "swsigs.txt");
    EXPECT_STREQ(ssio_cfg().flt_inp, "filter.txt");
    EXPECT_STREQ(ssio_cfg().fil_out, "orvfscan.mif");
    EXPECT_STREQ(ssio_cfg().sig_out, "orvsscan.mif");
    EXPECT_STREQ(ssio_cfg().hdr_out, "orvwscan.mif");
    EXPECT_STREQ(ssio_cfg().ntv_out, "orvrscan.mif");
    EXPECT_EQ(ssio_cfg().version, 2u);
  }
  CfgList cfg;
  // Of two elements with the same name the first wins, so "b.mif" is never seen.
  cfg.elem("File Out", "a.mif").elem("File Out", "b.mif").elem("Sig Out", "");
  cfg.elem("Native Out", "n.mif").elem("Sig In", "s.txt").elem("Filter In", "f.txt");
  cfg.elem("Header Out", "h.mif");
  ASSERT_EQ(ssio_init(cfg.get()), 0);
  EXPECT_STREQ(ssio_cfg().fil_out, "a.mif");
  EXPECT_STREQ(ssio_cfg().sig_out, "");  // an empty value is a name, not the default
  EXPECT_STREQ(ssio_cfg().ntv_out, "n.mif");
  EXPECT_STREQ(ssio_cfg().sig_inp, "s.txt");
  EXPECT_STREQ(ssio_cfg().flt_inp, "f.txt");
  EXPECT_STREQ(ssio_cfg().hdr_out, "h.mif");
  // Restoring brings back the default names, also where the configured name was empty.
  EXPECT_EQ(ssio_rstr(cfg.get()), 0);
  EXPECT_STREQ(ssio_cfg().fil_out, "orvfscan.mif");
  EXPECT_STREQ(ssio_cfg().sig_out, "orvsscan.mif");

  // Attributes in the wrong order: the element is never found.
  CfgList swapped;
  swapped.raw({{"Value", "x.mif"}, {"Name", "File Out"}});
  ASSERT_EQ(ssio_init(swapped.get()), 0);
  EXPECT_STREQ(ssio_cfg().fil_out, "orvfscan.mif");
}

// Each element of the vocabulary is read as its kind says: a misnamed
// second attribute fails only a reader of that kind (the value readers of
// the configuration, the option mask and the package source, the list
// readers), never another.
TEST_F(ConfigReader, VocabularyKindsAreHowTheReaderReadsThem) {
  uint32_t kind = 0, n = 0;
  for (const char *name; (name = ssio_elem_name(n, &kind)) != nullptr; n++) {
    SCOPED_TRACE(name);
    // Names must be unique: each is compared with all those before it. The kind pointer may be
    // null when only the name is wanted.
    for (uint32_t j = 0; j < n; j++) EXPECT_STRNE(ssio_elem_name(j, nullptr), name);
    CfgList cfg;
    cfg.raw({{"Name", name}, {"Valu", "x"}});
    // The results are joined with | and not ||, so a failing reader doesn't keep the others from
    // being called; the sum is nonzero if at least one failed.
    const int value_rc = ssio_init(cfg.get()) | [] {
      uint32_t opt = 0, src = 0;
      const char *root = nullptr;
      return ssio_set_opt(&opt) | ssio_set_natv_src(&src, &root);
    }();
    // Null to begin with, so that the free below is valid for a reader that failed without writing
    // its pointer.
    char *lists[3] = {};
    ssgen_fs_set types;
    const int list_rc = ssio_set_idir(&lists[0]) | ssio_set_edir(&lists[1]) |
                        ssio_set_fmsk(&lists[2]) | ssio_set_fsty(&types);
    for (char *l : lists) free(l);
    ssio_rstr(cfg.get());
    EXPECT_TRUE(kind == SSIO_KIND_PRESENCE || kind == SSIO_KIND_VALUE || kind == SSIO_KIND_LIST);
    // The check goes one way: elements of other kinds must not upset the value readers, but a
    // value element is not required to fail here.
    if (kind != SSIO_KIND_VALUE) {
      EXPECT_EQ(value_rc, 0);
    }
    if (kind != SSIO_KIND_LIST) {
      EXPECT_EQ(list_rc, 0);
    }
  }
  // A lower bound, so the vocabulary can grow without a change here.
  EXPECT_GE(n, 22u);
  EXPECT_EQ(ssio_elem_name(n, &kind), nullptr);
}

TEST_F(ConfigReader, FileNamesAsAHostAsksForThem) {
  const struct {
    uint32_t which;
    const char *elem, *deflt;
  } files[] = {
      {SSIO_FILE_SIG_IN, "Sig In", "swsigs.txt"},
      {SSIO_FILE_FILTER_IN, "Filter In", "filter.txt"},
      {SSIO_FILE_FILE_OUT, "File Out", "orvfscan.mif"},
      {SSIO_FILE_SIG_OUT, "Sig Out", "orvsscan.mif"},
      {SSIO_FILE_HEADER_OUT, "Header Out", "orvwscan.mif"},
      {SSIO_FILE_NATIVE_OUT, "Native Out", "orvrscan.mif"},
      {SSIO_FILE_CHECK_OUT, "Check Out", "orvkscan.mif"},
  };
  CfgList cfg;
  cfg.elem("Sig Out", "s.mif");
  cfg.raw({{"Name", "Header Out"}, {"value", "h.mif"}});
  // The result is not checked, because the misnamed attribute of Header Out makes init fail.
  ssio_init(cfg.get());
  for (const auto &f : files) {
    SCOPED_TRACE(f.elem);
    const char *elem = nullptr, *deflt = nullptr, *name = nullptr;
    const int rc = ssio_get_file(f.which, &elem, &deflt, &name);
    EXPECT_STREQ(elem, f.elem);
    EXPECT_STREQ(deflt, f.deflt);
    if (f.which == SSIO_FILE_SIG_OUT) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(name, "s.mif");
    } else {
      // Even when it returns 1 for the malformed element, the call fills in all three outputs,
      // with the default as the name.
      EXPECT_EQ(rc, f.which == SSIO_FILE_HEADER_OUT ? 1 : 0);  // malformed
      EXPECT_STREQ(name, f.deflt);
    }
    // Each output is optional. With no name asked for, the malformed Header Out is no error
    // either.
    EXPECT_EQ(ssio_get_file(f.which, nullptr, nullptr, nullptr), 0);
  }
  ssio_rstr(cfg.get());
  const char *untouched = "x";
  // An unknown file number returns 1 and writes nothing.
  EXPECT_EQ(ssio_get_file(7, &untouched, nullptr, nullptr), 1);
  EXPECT_STREQ(untouched, "x");
}

// The opener's rule as a host sees it; the numbers are the documented bits.
TEST_F(ConfigReader, ReportsARunOpens) {
  const uint32_t fil = 1u << SSIO_FILE_FILE_OUT, sig = 1u << SSIO_FILE_SIG_OUT,
                 hdr = 1u << SSIO_FILE_HEADER_OUT, ntv = 1u << SSIO_FILE_NATIVE_OUT,
                 chk = 1u << SSIO_FILE_CHECK_OUT;
  // A report needs both its data bit and its scan bit. With scan bit 0x01, any of 0x01, 0x04,
  // 0x10, 0x20 and 0x40 opens the file report, 0x02 the signature one, 0x08 the header one and
  // 0x200 the check one; the native one needs 0x80 with scan bit 0x02. So 0x7f with 0x02 opens
  // nothing, and 0xff with 0x03 opens all but the check report.
  const struct {
    uint32_t dat, scn, want;
  } cases[] = {
      {0x01, 0x01, fil},
      {0x04, 0x01, fil},
      {0x10, 0x01, fil},
      {0x20, 0x01, fil},
      {0x40, 0x01, fil},
      {0x02, 0x01, sig},
      {0x08, 0x01, hdr},
      {0x80, 0x01, 0},
      {0x80, 0x02, ntv},
      {0x7f, 0x02, 0},
      {0xff, 0x03, fil | sig | hdr | ntv},
      {0xff, 0x00, 0},
      {0x00, 0x03, 0},
      {0x200, 0x01, chk},
      {0x200, 0x02, 0},
      {0x3ff, 0x03, fil | sig | hdr | ntv | chk},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ssio_get_rpts(c.dat, c.scn), c.want) << c.dat << " " << c.scn;
}

// A failed init is not undone: names stored before the fault stay, so the configuration may be
// partly set afterwards.
TEST_F(ConfigReader, MalformedFileNameStopsInit) {
  CfgList good;
  ASSERT_EQ(ssio_init(good.get()), 0);
  CfgList cfg;
  cfg.elem("Sig In", "s.txt");
  cfg.raw({{"Name", "File Out"}, {"value", "x.mif"}});
  cfg.elem("Native Out", "n.mif");
  EXPECT_EQ(ssio_init(cfg.get()), 1);
  EXPECT_STREQ(ssio_cfg().sig_inp, "s.txt");         // set before the failure
  EXPECT_STREQ(ssio_cfg().ntv_out, "orvrscan.mif");  // after it: unchanged
  EXPECT_EQ(ssio_init(nullptr), 1);
}

TEST_F(ConfigReader, Version) {
  // Only the exact text "1.1" gives 1; "1.1.1" shows that a matching start is not enough. A null
  // value here means that no element is added at all.
  const std::vector<std::pair<const char *, uint32_t>> cases = {
      {"1.1", 1}, {"1.1.1", 2}, {"2.0", 2}, {"", 2}, {nullptr, 2}};
  for (const auto &[value, want] : cases) {
    CfgList cfg;
    if (value != nullptr) cfg.elem("DQR_Version", value);
    ASSERT_EQ(ssio_init(cfg.get()), 0);
    uint32_t v = 0;
    EXPECT_EQ(ssio_set_version(&v), 0);
    EXPECT_EQ(v, want) << (value ? value : "(none)");
    EXPECT_EQ(ssio_cfg().version, want);
  }
  CfgList bad;
  bad.raw({{"Name", "DQR_Version"}, {"Valeur", "1.1"}});
  EXPECT_EQ(ssio_init(bad.get()), 1);
}

TEST_F(ConfigReader, PackedLists) {
  CfgList cfg;
  cfg.elem("Include Directory", "/usr").elem("Basic").elem("Include Directory", "/opt");
  cfg.elem("Include Directory");  // no second attribute: contributes nothing
  cfg.elem("File Mask", "*.so").elem("Exclude Directory", "*/tmp");
  ASSERT_EQ(ssio_init(cfg.get()), 0);
  char *idir = nullptr, *edir = nullptr, *fmsk = nullptr;
  ASSERT_EQ(ssio_set_idir(&idir), 0);
  ASSERT_EQ(ssio_set_edir(&edir), 0);
  ASSERT_EQ(ssio_set_fmsk(&fmsk), 0);
  EXPECT_EQ(unpack(idir), (std::vector<std::string>{"/usr", "/opt"}));
  // Eleven bytes: five for "/usr" with its NUL, five for "/opt" with its NUL, and the closing NUL,
  // which the literal's own terminator supplies.
  EXPECT_EQ(memcmp(idir, "/usr\0/opt\0", 11), 0);
  EXPECT_EQ(unpack(edir), (std::vector<std::string>{"*/tmp"}));
  EXPECT_EQ(unpack(fmsk), (std::vector<std::string>{"*.so"}));
  // Each packed list is a separate allocation that the caller must free.
  free(idir);
  free(edir);
  free(fmsk);

  CfgList none;
  ASSERT_EQ(ssio_init(none.get()), 0);
  char *empty = nullptr;
  ASSERT_EQ(ssio_set_idir(&empty), 0);
  // Without matching elements the result is still an allocated buffer, holding just the closing
  // NUL, and must be freed as well.
  EXPECT_EQ(empty[0], '\0');
  free(empty);
}

TEST_F(ConfigReader, PackedListFailures) {
  CfgList cfg;
  cfg.elem("Include Directory", "/usr");
  cfg.raw({{"Name", "Include Directory"}, {"Path", "/opt"}});
  // Init doesn't look into list elements, so the misnamed "Path" comes to light only in
  // ssio_set_idir.
  ASSERT_EQ(ssio_init(cfg.get()), 0);
  // A marker that is never dereferenced; unlike null, it tells "not written" from "set to null".
  char *out = reinterpret_cast<char *>(0x1);
  EXPECT_EQ(ssio_set_idir(&out), 1);
  EXPECT_EQ(out, reinterpret_cast<char *>(0x1));  // not written, nothing allocated

  CfgList ok;
  ok.elem("File Mask", "*.so");
  ASSERT_EQ(ssio_init(ok.get()), 0);
  // Replaced only after init, so the failing allocation is met by the list reader alone.
  ss_sys.malloc = [](size_t) -> void * { return nullptr; };
  EXPECT_EQ(ssio_set_fmsk(&out), 1);
  // The two failures differ: a malformed element leaves the pointer as it was, a failed allocation
  // sets it to null. A caller that frees the pointer regardless must set it to null before the
  // call.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
