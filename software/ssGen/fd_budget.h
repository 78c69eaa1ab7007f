/*
** fd_budget.h: the descriptors one walk may hold besides the walker's own
** open directories, in one table: the files the window of files in flight
** holds open, the directories it keeps for workers, and whether the
** process has enough to spare for each read-ahead. Each is bounded by a
** share of the process's soft limit, so that a process with few keeps
** enough for the walk itself; at run time a budget holds fewer still once
** an open fails for want of them. The limiter below is the one count of
** what a use holds: everything that opens or closes for it asks it.
** Internal.
*/
#ifndef SSINV_FD_BUDGET_H
#define SSINV_FD_BUDGET_H

#include <stdint.h>

#include <algorithm>
#include <atomic>

#include "software/ssGen/ssgen_int.h"

enum class ssgen_fd_use : uint8_t {
  window_files,  /* files the window holds open, alone */
  worker_files,  /* the same with workers */
  worker_dirs,   /* directories the walker is done with, kept for workers */
  dir_ahead,     /* directories read ahead (tree_readahead.h) */
  long_files,    /* long files hashed ahead (tree_readahead.h) */
  dirs_listed,   /* directories listed ahead for the walker (listing_ahead.h) */
  dirs_listed_bare, /* the same in a walk whose workers read no files */
};

struct ssgen_fd_row {
  int most;        /* held at most */
  unsigned share;  /* and at most this part of the limit; 0: no bound */
  uint64_t wanted; /* the limit below which it is not started */
};

constexpr ssgen_fd_row SSGEN_FD_ROWS[] = {
    {32, 0, 0},
    {128, 4, 0},
    {64, 8, 0},
    {0, 0, 256},
    {0, 0, 1024},
    {32, 8, 256},
    {64, 8, 256},
};

constexpr const ssgen_fd_row &ssgen_fd_row_of(ssgen_fd_use u) {
  return SSGEN_FD_ROWS[static_cast<int>(u)];
}

/* The descriptors u may hold: at least 1. */
inline int ssgen_fd_budget(ssgen_fd_use u) {
  const ssgen_fd_row &r = ssgen_fd_row_of(u);
  if (r.share == 0) return r.most;
  uint64_t part = ssgen_fd_limit() / r.share;
  if (part < 1) return 1;
  return part < static_cast<uint64_t>(r.most) ? static_cast<int>(part)
                                              : r.most;
}

/* The descriptors one use holds, as leveldb's Limiter holds a file
** budget: acquire before opening, release after closing. Releases may come
** from any thread; acquiring, adding and shrinking are the one opening
** thread's (the walker's), so that an acquire that saw room keeps it. */
class ssgen_fd_limiter {
 public:
  explicit ssgen_fd_limiter(ssgen_fd_use u) : cap_(ssgen_fd_row_of(u).most) {}
  /* The budget of u in this process (ssgen_fd_budget). */
  void budget_for(ssgen_fd_use u) { cap_ = ssgen_fd_budget(u); }
  /* One more held; false, nothing taken, when the budget is. */
  bool acquire() {
    if (full()) return false;
    held_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  /* One more held past the budget: an open the walk cannot do without. */
  void add() { held_.fetch_add(1, std::memory_order_relaxed); }
  void release() { held_.fetch_sub(1, std::memory_order_release); }
  int held() const { return held_.load(std::memory_order_acquire); }
  int cap() const { return cap_; }
  bool full() const { return held() >= cap_; }
  /* An open failed for want of descriptors: from now on at most what is
  ** held, and at least least. */
  void shrink(int least = 1) { cap_ = std::max(least, std::min(cap_, held())); }

 private:
  std::atomic<int> held_{0};
  int cap_;
};

/* Whether the process has descriptors enough to spare for read-ahead u. */
inline bool ssgen_fd_spare(ssgen_fd_use u) {
  return ssgen_fd_limit() >= ssgen_fd_row_of(u).wanted;
}

#endif
