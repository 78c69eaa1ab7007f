/*
** host_run.h: helpers for the tests that drive the ssinv command as a user
** would: running a program with its output captured, a folder's listing,
** and the paths of the built command.
*/
#ifndef SSINV_TEST_HOST_RUN_H
#define SSINV_TEST_HOST_RUN_H

#include <string>
#include <vector>

#include "support/fileio.h"

struct HostResult {
  int status = -1; /* exit status, or 128 + signal */
  std::string out;
  std::string err;
};

struct HostRunOpts {
  std::string cwd;              /* empty: the test's own */
  std::vector<std::string> env; /* NAME=VALUE set (or NAME= to clear) */
};

/* Runs argv[0] (searched on PATH when it has no slash) with argv and
** returns its exit status, standard output and standard error. */
HostResult host_run(const std::vector<std::string> &argv, const HostRunOpts &opts = {});

/* The built command (in a test file, where SSINV_BINARY_DIR is known). */
#ifdef SSINV_BINARY_DIR
inline std::string host_ssinv() { return SSINV_BINARY_DIR "/tools/ssinv/ssinv"; }
#endif
/* s quoted for sh. */
std::string host_quote(const std::string &s);

/* Names in a folder, sorted, without "." and "..". */
std::vector<std::string> host_list(const std::string &dir);

#endif
