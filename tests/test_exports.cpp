// The shared library exports the families of the public API under plain
// names and nothing module-local; each public header compiles alone, and
// ssinv.h declares everything exported.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ssinv/scan.h"

namespace {

// Every exported name, the C++ classes last.
const char *const kExported[] = {
    "ssInvRunScan",
    "ssinv_file_scan",
    "ssinv_natv_scan",
    "ssinv_get_scan_stats",
    "ssinv_cancel_scan",
    "ssinv_list_pkgs",
    "ssinv_pkg_dirs",
    "ssgen_find_prog",
    "ssio_init",
    "ssio_rstr",
    "ssio_abrt",
    "ssio_set_dat",
    "ssio_set_opt",
    "ssio_set_scn",
    "ssio_set_version",
    "ssio_set_idir",
    "ssio_set_edir",
    "ssio_set_fmsk",
    "ssio_set_skey",
    "ssio_set_fnam",
    "ssio_file_init",
    "ssio_file_outp",
    "ssio_file_rstr",
    "ssio_file_abrt",
    "ssio_natv_init",
    "ssio_natv_outp_a",
    "ssio_natv_grp_delimit",
    "ssio_natv_outp_b",
    "ssio_natv_rstr",
    "ssio_natv_abrt",
    "ssgen_file_scan",
    "ssgen_get_dlst",
    "ssgen_fix_path",
    "ssgen_fix_name",
    "ssgen_get_cksm",
    "ssgen_get_secr",
    "ssgen_natv_scan_a",
    "ssgen_natv_scan_b",
    "ssgen_trim",
    "cksum_mem_simple",
    "cksum_mem",
    "cksum_file",
    "cksum_file_quick",
    "cksum_filep",
    "cksum_filep_quick",
    "cksum_rsize",
    "cksum_rsize_max",
    "cksum_name",
    "cksum_num",
    "crc32_init",
    "crc32_update",
    "crc32_final",
    "crc32_tostr",
    "md5_init",
    "md5_update",
    "md5_final",
    "md5_tostr",
    "_ssarr_array_init",
    "_ssarr_array_grow",
    "_ssarr_array_widn",
    "_ssarr_array_enum",
    "_ssarr_index_init",
    "_ssarr_index_grow",
    "_ssarr_index_fltr",
    "_ssarr_index_flin",
    "_ssarr_array_rstr",
    "_ssarr_index_rstr",
    "_ssarr_array_zero",
    "_ssarr_index_zero",
    "ssinv_comp_init",
    "ssinv_comp_rstr",
    "ssinv_comp_cmpr",
    "ssio_elem_name",
    "ssio_get_file",
    "ssio_get_rpts",
    "ssinv_dir_norm",
    "ssinv_version",
    "ssinv_set_skip_cb",
    "ssio_get_ccache",
    "ssio_get_pkgs",
    "ssio_get_sysroot",
    "ssinv_root_holds",
    "ssgen_dpkg_scan_a",
    "ssinv_fs_name",
    "ssinv_fs_type",
    "ssinv_fs_magic",
    // The configuration classes, as C++ classes.
    "_ZN12XmlElemAttrsC1Ev",
    "_ZN12XmlElemAttrs7addAttrEP4attr",
    "_ZN16XmlElemAttrsList15addXmlElemAttrsEP12XmlElemAttrs",
    "_ZN16XmlElemAttrsList7getNextEv",
};

// Looks each name up in the built library itself through dlsym, so the outcome depends on symbol
// visibility and not on what the headers declare. The expectations are non-fatal, so one run
// reports each name that is missing or wrongly visible.
TEST(Exports, PublicFamiliesAreVisibleModuleLocalAreNot) {
  // RTLD_NOW resolves undefined function references during the load, so a library with an
  // unresolved one fails here, with the dlerror text, and not later at a first call. RTLD_LOCAL
  // keeps its symbols out of the global scope.
  void *h = dlopen(SSINV_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char *name : kExported) EXPECT_NE(dlsym(h, name), nullptr) << name;

  // Several functions appear both plain and mangled, so that a leak shows up under C or C++
  // linkage. In "_Z18ssinv_run_scan_intv", 18 is the length of the name and the final v an empty
  // parameter list. A mangled entry encodes the parameter types, so it must follow any change of
  // signature; otherwise the lookup returns null merely because no such name exists any more.
  const char *hidden[] = {
      "ssinv_run_scan_int",
      "_Z18ssinv_run_scan_intv",
      "ssinv_loc_init",
      "_Z14ssinv_loc_initv",
      "ssio_esc_fixn",
      "_Z13ssio_esc_fixnPcPKc",
      "ssio_xml_cstr",
      "ss_sys",
      "ssinv_dir_query",
      "ssgen_fs_judge",
      "_Z14ssgen_fs_judgePK12ssgen_fs_setiRK4statj",
      "ssio_set_fsty",
      "_Z13ssio_set_fstyP12ssgen_fs_set",
      "ucx_to_utf8",
      "_Z11ucx_to_utf8P6ucx_csPKciPci",
      "ssgen_natv_key_handler",
      "_Z15ssgen_prun_initR17ssinv_run_contextP10ssgen_prunPKcPKPcj",
      "_Z15ssgen_cncl_postv",
      "_Z17ssgen_ccache_initPKcj",
  };
  for (const char *name : hidden) EXPECT_EQ(dlsym(h, name), nullptr) << name;
  dlclose(h);
}

// The final "-" makes the compiler read the source from standard input, where no file extension
// tells the language, hence the explicit -x. With -fsyntax-only nothing is written or linked, and
// -Werror turns any warning in a header into a failure.
std::string compile_cmd(bool cpp) {
  return std::string(cpp ? "c++ -std=c++17" : "cc -std=c11") +
         " -Wall -Wextra -Werror -fsyntax-only -x " + (cpp ? "c++" : "c") + " -I" +
         SSINV_SOURCE_DIR "/include -";
}

// Returns the compiler's wait status, which is 0 only when it exits normally with code 0, or -1
// when the pipe cannot be opened. Callers therefore need only compare with 0. pclose also ends the
// compiler's input and waits for it to finish.
int compile(const std::string &text, bool cpp) {
  FILE *p = popen(compile_cmd(cpp).c_str(), "w");
  if (p == nullptr) return -1;
  fwrite(text.data(), 1, text.size(), p);
  return pclose(p);
}

// Each public header stands alone, in C and in C++ (the configuration
// classes in C++ only): a host may include any one of them first.
TEST(Exports, EveryPublicHeaderCompilesAlone) {
  DIR *d = opendir(SSINV_SOURCE_DIR "/include/ssinv");
  ASSERT_NE(d, nullptr);
  std::vector<std::string> headers;
  while (const struct dirent *e = readdir(d))
    if (std::string_view(e->d_name).ends_with(".h")) headers.push_back(e->d_name);
  closedir(d);
  // Guards against passing with little or nothing checked, as would happen if the directory held
  // few or no headers.
  ASSERT_GE(headers.size(), 10u);
  for (const std::string &h : headers) {
    const std::string text = "#include \"ssinv/" + h + "\"\nint main(void) { return 0; }\n";
    EXPECT_EQ(compile(text, true), 0) << h << " as C++";
    if (h != "xmlelem.h") {
      EXPECT_EQ(compile(text, false), 0) << h << " as C";
    }
  }
}

// ssinv.h is the one header a host needs: it declares every exported
// function, the lower-level ones too.
TEST(Exports, SsinvHeaderDeclaresEveryExportedFunction) {
  std::string text = "#include \"ssinv/ssinv.h\"\nint main() {\n";
  // Each plain name becomes one statement, for example "(void)&ssio_init;", which fails to compile
  // if the header does not declare it. The cast to void avoids an unused-value warning, which
  // -Werror would make an error. Names beginning with "_Z" are linker spellings of C++ members and
  // cannot be written this way; the "_ssarr_" names do not match that prefix and are still
  // checked.
  for (const char *name : kExported) {
    if (strncmp(name, "_Z", 2) != 0) text += "  (void)&" + std::string(name) + ";\n";
  }
  text += "  return 0;\n}\n";
  EXPECT_EQ(compile(text, true), 0) << text;
}

}  // namespace

// Hosts compile the counters' layout in: existing fields never move, and a
// host with a shorter struct gets only what it has room for.
TEST(Exports, ScanStatsLayoutIsAppendOnly) {
  struct Pin {
    size_t offset;
    size_t want;
  };
  // The wanted offsets rise in steps of 8, so entry i wants 8 * i: entry 9, files_reported, wants
  // 72. A field inserted or widened in the middle shifts those behind it and fails their pins,
  // while one appended after workers_failed leaves all of them valid.
  const Pin pins[] = {
      {offsetof(ssinv_scan_stats, dirs_entered), 0},
      {offsetof(ssinv_scan_stats, dirs_excluded), 8},
      {offsetof(ssinv_scan_stats, dirs_fstype), 16},
      {offsetof(ssinv_scan_stats, dirs_automount), 24},
      {offsetof(ssinv_scan_stats, dirs_depth), 32},
      {offsetof(ssinv_scan_stats, dirs_pathlen), 40},
      {offsetof(ssinv_scan_stats, dirs_unreadable), 48},
      {offsetof(ssinv_scan_stats, files_seen), 56},
      {offsetof(ssinv_scan_stats, files_filtered), 64},
      {offsetof(ssinv_scan_stats, files_reported), 72},
      {offsetof(ssinv_scan_stats, links_skipped), 80},
      {offsetof(ssinv_scan_stats, special_skipped), 88},
      {offsetof(ssinv_scan_stats, entries_vanished), 96},
      {offsetof(ssinv_scan_stats, cksum_unreadable), 104},
      {offsetof(ssinv_scan_stats, bytes_checksummed), 112},
      {offsetof(ssinv_scan_stats, packages_reported), 120},
      {offsetof(ssinv_scan_stats, fil_out_rows), 128},
      {offsetof(ssinv_scan_stats, fil_out_fate), 136},
      {offsetof(ssinv_scan_stats, sig_out_rows), 144},
      {offsetof(ssinv_scan_stats, sig_out_fate), 152},
      {offsetof(ssinv_scan_stats, hdr_out_rows), 160},
      {offsetof(ssinv_scan_stats, hdr_out_fate), 168},
      {offsetof(ssinv_scan_stats, ntv_out_rows), 176},
      {offsetof(ssinv_scan_stats, ntv_out_fate), 184},
      {offsetof(ssinv_scan_stats, cksum_changed), 192},
      {offsetof(ssinv_scan_stats, cksum_limited), 200},
      {offsetof(ssinv_scan_stats, natv_killed), 208},
      {offsetof(ssinv_scan_stats, scan_cancelled), 216},
      {offsetof(ssinv_scan_stats, cksum_files_read), 224},
      {offsetof(ssinv_scan_stats, cache_hits), 232},
      {offsetof(ssinv_scan_stats, cache_missing), 240},
      {offsetof(ssinv_scan_stats, cache_stale), 248},
      {offsetof(ssinv_scan_stats, cache_racy), 256},
      {offsetof(ssinv_scan_stats, cache_lacking), 264},
      {offsetof(ssinv_scan_stats, cache_in_state), 272},
      {offsetof(ssinv_scan_stats, cache_out_rows), 280},
      {offsetof(ssinv_scan_stats, cache_out_fate), 288},
      {offsetof(ssinv_scan_stats, packages_passed), 296},
      {offsetof(ssinv_scan_stats, workers), 304},
      {offsetof(ssinv_scan_stats, workers_failed), 312},
  };
  // The index printed on failure is the position in pins, which leads back to the field.
  for (size_t i = 0; i < std::size(pins); i++) EXPECT_EQ(pins[i].offset, pins[i].want) << i;

  // The 8 extra bytes lie beyond the whole struct, so a write past its end is noticed too.
  unsigned char buf[sizeof(ssinv_scan_stats) + 8];
  memset(buf, 0xAB, sizeof buf);
  // A size of 16 has room for exactly the first two fields, at offsets 0 and 8. Bytes 0 to 15 may
  // change; from byte 16 on the fill pattern must survive.
  ssinv_get_scan_stats(reinterpret_cast<ssinv_scan_stats *>(buf), 16);
  for (size_t i = 16; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0xAB) << "byte " << i;
  // A null destination must be tolerated even with a full size. There is nothing to compare, so
  // the check is simply that the call returns.
  ssinv_get_scan_stats(nullptr, sizeof(ssinv_scan_stats));
}
