// fileio.h: whole-file reads and writes for tests.
#ifndef SSINV_TEST_FILEIO_H
#define SSINV_TEST_FILEIO_H

#include <string>

namespace tio {

// Writes text as the whole file (created or truncated); throws on failure.
void write_file(const std::string &path, const std::string &text);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
// Whether anything (a dangling link too) stands at path.
bool file_exists(const std::string &path);

}  // namespace tio

#endif
