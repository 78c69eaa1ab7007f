/*
** test_cli_bytes.cpp: names that are not UTF-8 through every output of the
** command. A real tree holds a table of names (bytes no UTF-8 decoder
** accepts, next to the UTF-8 names a lossy reading would make of them);
** its scan goes through "convert" to JSON, CSV and SQLite and through
** "diff --json", and each output is read back by an independent reader
** (the strict JSON parser with OpenSSL's base64, Python's csv module,
** SQLite itself): every name comes back as its own bytes, none merges with
** another, and UTF-8 names stay plain text. Order: the table, the tree,
** the readers, the tests.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fileio.h"
#include "support/host_run.h"
#include "support/json_strict.h"

namespace {

struct Name {
  const char *what;
  std::string bytes;
  bool utf8;
};

// Each name not UTF-8 sits next to the text a lossy or lenient reader
// would make of it.
const std::vector<Name> names = {
    {"a byte that is not UTF-8", "bad\377byte", false},
    {"the Latin-1 reading of it", "bad\303\277byte", true},
    {"Latin-1 e acute", "latin\xe9", false},
    {"UTF-8 e acute", "latin\xc3\xa9", true},
    {"a lone continuation byte", "\x80", false},
    {"a UTF-8 name that spells the form of the one before", "{\"base64\":\"gA==\"}", true},
    {"two continuation bytes", "cont\xbf\xbf", false},
    {"the replacement character", "\xef\xbf\xbd", true},
    {"a lone 0xFF", "\xff", false},
    {"an overlong slash", "over\xc0\xaf", false},
    {"an overlong A", "long\xc1\x81", false},
    {"a plain A", "longA", true},
    {"an overlong A in three bytes", "three\xe0\x81\x81", false},
    {"an overlong slash in four bytes", "four\xf0\x80\x80\xaf", false},
    {"a high surrogate in UTF-8", "sur\xed\xa0\x80", false},
    {"a low surrogate in UTF-8", "sur\xed\xbf\xbf", false},
    {"a surrogate pair in UTF-8 (CESU-8)", "pair\xed\xa0\xbd\xed\xb8\x80", false},
    {"the character the pair stands for", "pair\xf0\x9f\x98\x80", true},
    {"a cut-off euro sign", "cut\xe2\x82", false},
    {"the euro sign", "cut\xe2\x82\xac", true},
    {"above U+10FFFF", "big\xf4\x90\x80\x80", false},
    {"a five-byte form", "five\xf8\x88\x80\x80\x80", false},
    {"a noncharacter", "non\xef\xbf\xbf", true},
    {"control bytes", "ctl\x01\x1f\x7f", true},
    {"control bytes and a bad byte", "ctl\x01\x1f\xfe", false},
    {"quotes, a backslash and a bad byte", "q\"\\\xfe", false},
};

using Item = std::pair<std::string, std::string>;  // path, name
using Items = std::set<Item>;

// Whether each path and name of the tree is UTF-8, by the table.
std::map<std::string, bool> utf8_of;

bool table_utf8(const std::string &bytes) {
  const auto it = utf8_of.find(bytes);
  EXPECT_NE(it, utf8_of.end()) << "not in the tree: " << bytes;
  return it != utf8_of.end() && it->second;
}

// The tree: every name in the table, and one file below a folder whose
// name is not UTF-8; scanned once before the names are made, once after.
class ByteNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t = new tio::TempDir("bytes");
    root = *t / "tree/";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    tio::write_file(root + "kept", "kept");
    scan(*t / "old");
    for (const Name &n : names) tio::write_file(root + n.bytes, n.what);
    const std::string sub = root + "sub\xff";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    tio::write_file(sub + "/in", "in");
    scan(*t / "new");
    all.insert({root, "kept"});
    for (const Name &n : names) all.insert({root, n.bytes});
    all.insert({sub + "/", "in"});
    ASSERT_EQ(all.size(), names.size() + 2) << "the table repeats a name";
    for (const Name &n : names) utf8_of[n.bytes] = n.utf8;
    utf8_of[root] = utf8_of["kept"] = utf8_of["in"] = true;
    utf8_of[sub + "/"] = false;
  }
  static void TearDownTestSuite() { delete t; }

  static void scan(const std::string &out) {
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    HostResult r = host_run({host_ssinv(), "scan", "--include", root, "--basic", "--out-dir", out});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static std::string report() { return *t / "new/orvfscan.mif"; }

  static tio::TempDir *t;
  static std::string root;
  static Items all;
};
tio::TempDir *ByteNames::t;
std::string ByteNames::root;
Items ByteNames::all;

// A name's bytes from its JSON value, which must be of the form the rule
// gives: a string for UTF-8, an object for anything else.
std::string json_name(const tjson::Value &v) {
  std::string bytes;
  EXPECT_TRUE(tjson::name_bytes(v, bytes)) << "neither a string nor {\"base64\":...}";
  EXPECT_EQ(v.type == tjson::Value::string, table_utf8(bytes)) << bytes;
  return bytes;
}

// Adds (path, name) of row to items; false when it was there already.
bool add_json_item(const tjson::Value *row, Items &items) {
  EXPECT_TRUE(row && row->get("File_Path") && row->get("File_Name"));
  if (!row || !row->get("File_Path") || !row->get("File_Name")) return false;
  return items.insert({json_name(*row->get("File_Path")), json_name(*row->get("File_Name"))})
      .second;
}

std::vector<uint8_t> unhex(const std::string &h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Python's csv module, reading the bytes as Latin-1 (one character per
// byte), gives each row's path and name back as hex.
constexpr const char *csv_reader = R"(
import csv, sys
with open(sys.argv[1], encoding='latin-1', newline='') as f:
    r = csv.reader(f)
    head = next(r)
    p, n = head.index('File_Path'), head.index('File_Name')
    for row in r:
        print(row[p].encode('latin-1').hex(), row[n].encode('latin-1').hex())
)";

TEST_F(ByteNames, JsonGivesEveryNameItsOwnValue) {
  HostResult r = host_run({host_ssinv(), "convert", report(), "--to", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<tjson::Value> rows;
  std::string why;
  ASSERT_TRUE(tjson::parse_lines(r.out, rows, &why)) << why;
  Items got;
  for (const tjson::Value &row : rows) EXPECT_TRUE(add_json_item(&row, got)) << "a name twice";
  EXPECT_EQ(got, all);
}

TEST_F(ByteNames, DiffJsonGivesEveryNameItsOwnValue) {
  HostResult r = host_run({host_ssinv(), "diff", "--json", *t / "old/orvfscan.mif", report()});
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<tjson::Value> rows;
  std::string why;
  ASSERT_TRUE(tjson::parse_lines(r.out, rows, &why)) << why;
  Items keys, added;
  for (const tjson::Value &row : rows) {
    EXPECT_EQ(row.str("change"), "added");
    EXPECT_TRUE(add_json_item(row.get("key"), keys)) << "a key twice";
    EXPECT_TRUE(add_json_item(row.get("new"), added)) << "a row twice";
  }
  Items want = all;
  want.erase({root, "kept"});
  EXPECT_EQ(keys, want);
  EXPECT_EQ(added, want);
}

TEST_F(ByteNames, CsvKeepsTheBytes) {
  const std::string csv = *t / "names.csv";
  HostResult r = host_run({host_ssinv(), "convert", report(), "--to", "csv", "--output", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  HostResult py = host_run({"python3", "-c", csv_reader, csv});
  ASSERT_EQ(py.status, 0) << py.err;
  Items got;
  for (size_t at = 0; at < py.out.size();) {
    const size_t nl = py.out.find('\n', at), sp = py.out.find(' ', at);
    ASSERT_TRUE(nl != std::string::npos && sp < nl);
    const std::vector<uint8_t> p = unhex(py.out.substr(at, sp - at)),
                               n = unhex(py.out.substr(sp + 1, nl - sp - 1));
    EXPECT_TRUE(
        got.insert({std::string(p.begin(), p.end()), std::string(n.begin(), n.end())}).second);
    at = nl + 1;
  }
  EXPECT_EQ(got, all);
}

// UTF-8 names are TEXT; any other is a BLOB of its bytes, which SQLite
// never takes for text.
TEST_F(ByteNames, SqliteKeepsTheBytesAsBlobs) {
  const std::string db = *t / "names.db";
  HostResult r = host_run({host_ssinv(), "convert", report(), "--to", "sqlite", "--output", db});
  ASSERT_EQ(r.status, 0) << r.err;
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT File_Path, File_Name FROM files", -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(h);
  Items got;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string v[2];
    for (int c = 0; c < 2; c++) {
      const auto *b = static_cast<const char *>(sqlite3_column_blob(s, c));
      v[c].assign(b ? b : "", sqlite3_column_bytes(s, c));
      EXPECT_EQ(sqlite3_column_type(s, c), table_utf8(v[c]) ? SQLITE_TEXT : SQLITE_BLOB) << v[c];
    }
    EXPECT_TRUE(got.insert({v[0], v[1]}).second);
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  EXPECT_EQ(got, all);
}

// The UTF-8 look-alike of a name is not that name to SQL.
TEST_F(ByteNames, SqliteTellsANameFromItsLatin1Reading) {
  const std::string db = *t / "lookalike.db";
  HostResult r = host_run({host_ssinv(), "convert", report(), "--to", "sqlite", "--output", db});
  ASSERT_EQ(r.status, 0) << r.err;
  HostResult q =
      host_run({"python3", "-c",
                "import sqlite3, sys\n"
                "c = sqlite3.connect(sys.argv[1])\n"
                "print(c.execute(\"SELECT count(*) FROM files WHERE File_Name = 'bad\\u00ffbyte'\")"
                ".fetchone()[0], c.execute(\"SELECT count(*) FROM files WHERE File_Name = "
                "CAST(X'626164ff62797465' AS BLOB)\").fetchone()[0])\n"
                "c.execute('SELECT File_Name FROM files').fetchall()\n",
                db});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "1 1\n");
}

}  // namespace
