// same_text.h: long texts (reports above all) compared the way a test can
// afford on any machine. EXPECT_EQ of two strings prints a line diff whose
// memory grows with the product of their line counts (gigabytes for two
// reports of a system tree); these compare line by line and, on a
// difference, show the first few differing lines only. And a report's rows
// with one attribute masked, for scans of live trees where reading a file
// moves its access time.
#ifndef SSINV_TEST_SAME_TEXT_H
#define SSINV_TEST_SAME_TEXT_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ttext {

// For EXPECT_PRED_FORMAT2: success when a and b are equal; otherwise their
// sizes and the first five differing lines of each (by line number, cut at
// 200 bytes, control bytes as \xHH), and how many more differ.
::testing::AssertionResult same_text(const char *ea, const char *eb, std::string_view a,
                                     std::string_view b);

// The report's rows as the MIF reader reads them, one line each (a group's
// name first, then its rows, values tab-separated with \\ \t \n \r
// escaped), every value of the attribute attr replaced by "*". A report the
// reader refuses adds a test failure and gives its error.
std::string rows_without(std::string_view report, std::string_view attr);

}  // namespace ttext

#define EXPECT_SAME_TEXT(a, b) EXPECT_PRED_FORMAT2(ttext::same_text, a, b)
#define ASSERT_SAME_TEXT(a, b) ASSERT_PRED_FORMAT2(ttext::same_text, a, b)

#endif
