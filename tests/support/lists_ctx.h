/*
** lists_ctx.h: a file-scan context record built the way the run builds it:
** lists packed, enumerated, widened and normalised, the masks compiled,
** one drive chosen, the per-drive indexes selected and filtered, the
** exclude patterns compiled, and fg pointing at it while it lives.
*/
#ifndef SSINV_TESTS_LISTS_CTX_H
#define SSINV_TESTS_LISTS_CTX_H

#include <stdint.h>

#include <string>
#include <vector>

#include "software/ssInv/ssfil_int.h"

using Texts = std::vector<std::string>;

// A packed list taken through the seam: the texts, each with its NUL,
// then an empty text; null when the seam refuses the memory.
char *lists_packed(const Texts &texts);

class ListsCtx {
 public:
  // drive is the one drive prefix (the lister's; "" on this platform).
  ListsCtx(uint32_t dat, uint32_t opt, const Texts &idir, const Texts &edir, const Texts &fmsk,
           const std::string &drive = "");
  ~ListsCtx();
  ListsCtx(const ListsCtx &) = delete;
  ListsCtx &operator=(const ListsCtx &) = delete;

  ssinv_file_glob g{};
  bool ok = false;  // every step of the build succeeded
};

// The entries of an array or index as texts.
Texts lists_texts(const ssarr_array &a);
Texts lists_texts(const ssarr_index &x);

#endif
