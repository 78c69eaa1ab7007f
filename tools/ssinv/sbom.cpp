/*
** sbom.cpp: "ssinv sbom": one document of a system's packages (and, from
** a file-list report, its files) in CycloneDX 1.6 or SPDX 2.3 JSON. The
** packages come from the library's listing, one at a time, and the files
** from the report streamed, so memory does not grow with either; the
** document is written as it is made, to a file placed only when complete.
** The system's identity is the one a scan records (hostid_gather). Order:
** usage, the options, the system, the two formats, the files, the entry
** point.
*/
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "convout.h"
#include "hostid.h"
#include "hostkey.h"
#include "image.h"
#include "interrupt.h"
#include "jsonout.h"
#include "mifconv.h"
#include "mifread.h"
#include "paths.h"
#include "pkgsrc.h"
#include "purl.h"
#include "suggest.h"
#include "termtext.h"
#include "ssinv/pkglist.h"
#include "ssinv/version.h"

namespace ssinv_tool {

namespace {

constexpr const char *kUsage =
    R"(Usage: ssinv sbom [--format cyclonedx|spdx] [--root DIR | --image FILE]
                  [--files REPORT.mif] [--output FILE]
Writes the installed dpkg or rpm packages of this system (or of the system
below DIR, or of the container image FILE as ssinv scan --image reads it) as
one SBOM: CycloneDX 1.6 JSON (the default) or SPDX 2.3 JSON,
each package with its package URL. --files adds the files of a file-list
report (CycloneDX only). Standard output unless --output names a file.
)";

// An empty string means the option was not given. sbom_main later stores an image's temporary root
// in root, so the code after that point sees one kind of chosen root.
struct SbomOpts {
  std::string format = "cyclonedx", root, files, output, image;
};

// Returns the exit status itself, so parse and sbom_main can return the call directly.
int usage_error(const std::string &what) {
  term_say("sbom: " + what);
  fputs(kUsage, stderr);
  return 2;
}

// 0 to go on, else the exit status.
int parse(const std::vector<std::string> &args, SbomOpts &o, bool &help) {
  const std::vector<std::string> names = {"--format", "--root", "--image", "--files", "--output",
                                          "--help"};
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "--help" || a == "-h") {
      help = true;
      return 0;
    }
    // An argument that is none of these options leaves slot null. The index goes by address, so
    // the loop continues from wherever the helper leaves it.
    std::string *slot = a == "--format" ? &o.format
                        : a == "--root" ? &o.root
                        : a == "--files" ? &o.files
                        : a == "--output" ? &o.output
                        : a == "--image"  ? &o.image
                                          : nullptr;
    const std::string bad = take_option_value(args, &i, slot, names);
    if (!bad.empty()) return usage_error(bad);
  }
  // Combinations are checked after the loop, so the order of options does not matter. --help
  // returns before these checks, but an argument found bad ahead of it is still an error.
  if (!o.root.empty() && !o.image.empty())
    return usage_error("--root and --image name two systems; give one");
  if (o.format != "cyclonedx" && o.format != "spdx")
    return usage_error("--format is cyclonedx or spdx, not '" + o.format + "'");
  if (o.format == "spdx" && !o.files.empty())
    return usage_error(
        "--files needs --format cyclonedx: SPDX 2.3 requires a SHA-1 of every file, which "
        "the reports do not hold");
  return 0;
}

// The result carries its own quotes, so callers append it straight after a key's colon. Text from
// packages, hosts and reports may hold odd bytes and goes through text_utf8 before quoting.
std::string q(std::string_view s) { return json_quote(text_utf8(s)); }

// The literal Z in the format is true only because gmtime_r gives UTC. The text has 20 characters,
// well inside the buffer.
std::string utc_now() {
  char buf[32];
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Without 16 bytes from getrandom, the time and process id fill the array instead, so the document
// still gets an id and the command does not fail for lack of one.
std::string uuid4() {
  unsigned char b[16] = {};
  if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
    const uint64_t v = uint64_t(time(nullptr)) ^ (uint64_t(getpid()) << 32);
    // Lowest byte first, into both halves: bits 0 to 7 of v go to b[0] and b[8], bits 56 to 63 to
    // b[7] and b[15].
    for (int i = 0; i < 8; i++) b[i] = b[i + 8] = static_cast<unsigned char>(v >> (8 * i));
  }
  return uuid4_text(b);
}

PurlDistro distro_of(const HostId &id) {
  PurlDistro d;
  d.id = id.os_id;
  // Id "debian" with version "12" gives "debian-12". If either is missing the codename is used,
  // and without a codename the bare id, which may be empty.
  d.distro = !id.os_version_id.empty() && !d.id.empty() ? d.id + "-" + id.os_version_id
             : !id.os_codename.empty()                   ? id.os_codename
                                                         : d.id;
  return d;
}

// One package's values as both formats write them.
struct PkgView {
  // source_purl stays empty when there is no separate source package to name; cdx_package then
  // leaves the property out.
  std::string name, version, purl, source_purl;
};

PkgView view_of(const ssinv_pkg &p, const PurlDistro &d) {
  PkgView v;
  v.name = p.name;
  const std::string epoch = p.epoch, up = p.version, rel = p.release;
  // Epoch "1", version "2.3" and release "4" give "1:2.3-4"; an empty epoch or release takes its
  // separator with it.
  v.version = (epoch.empty() ? "" : epoch + ":") + up + (rel.empty() ? "" : "-" + rel);
  // Any manager other than dpkg is treated as rpm. Its URL takes epoch and release as separate
  // values, where the deb one takes the joined version, and no source URL is made.
  if (std::string(p.manager) != "dpkg") {
    v.purl = purl_rpm(d, p.name, up, rel, epoch, p.arch);
    return v;
  }
  v.purl = purl_deb(d, p.name, v.version, p.arch);
  // A binary package's own source is itself; another name or version (a
  // binNMU's +b1) gets the source package's URL.
  const std::string src = p.source[0] ? p.source : p.name;
  // Empty source fields fall back to the binary package's own values, so a package with neither
  // compares equal and gets no source URL. A version "1.2-3+b1" with source version "1.2-3"
  // differs and gets one.
  const std::string srcv = p.source_version[0] ? p.source_version : v.version;
  if (src != v.name || srcv != v.version) v.source_purl = purl_deb(d, src, srcv, "source");
  return v;
}

// The document being written and what it needs to know while packages
// come; a failed write ends the listing.
struct Doc {
  // Held by reference: the output must outlive the Doc, and sbom_main still finishes or abandons
  // it directly.
  ConvOutput &out;
  PurlDistro distro;
  bool spdx;
  // Raised before use, so package ids start at 1, and the final value is also the last id.
  uint64_t count = 0;
  bool ok = true;
  // Once a write fails, ok stays false and later calls write nothing. Callers can therefore put
  // several pieces in a row and test ok afterwards.
  void put(const std::string &s) { ok = ok && out.put(s); }
};

// Only the value is escaped. The name goes in as it is, so it must be a literal that needs no JSON
// escaping.
std::string prop(const char *name, std::string_view value) {
  return std::string("{\"name\":\"") + name + "\",\"value\":" + q(value) + "}";
}

void cdx_package(Doc &d, const ssinv_pkg &p) {
  const PkgView v = view_of(p, d.distro);
  // The leading comma relies on cdx_head having already written the operating system as the
  // array's first element.
  std::string s = ",\n{\"type\":\"library\",\"bom-ref\":\"package-" + std::to_string(++d.count) +
                  "\"";
  if (p.supplier[0]) s += ",\"supplier\":{\"name\":" + q(p.supplier) + "}";
  s += ",\"name\":" + q(v.name);
  if (!v.version.empty()) s += ",\"version\":" + q(v.version);
  if (p.summary[0]) s += ",\"description\":" + q(p.summary);
  s += ",\"purl\":" + q(v.purl);
  // The manager is written unconditionally and opens the list, so each optional property after it
  // can begin with a comma.
  s += ",\"properties\":[" + prop("ssinv:package_manager", p.manager);
  if (p.arch[0]) s += "," + prop("ssinv:arch", p.arch);
  if (p.source[0]) s += "," + prop("ssinv:source", p.source);
  if (p.source_version[0]) s += "," + prop("ssinv:source_version", p.source_version);
  if (!v.source_purl.empty()) s += "," + prop("ssinv:source_purl", v.source_purl);
  // A size of zero is left out. Property values are strings in CycloneDX, hence the conversion of
  // the number.
  if (p.installed_size) s += "," + prop("ssinv:installed_size", std::to_string(p.installed_size));
  s += "," + prop("ssinv:state", p.state) + "]}";
  d.put(s);
}

std::string spdx_text(std::string_view s) { return s.empty() ? "\"NOASSERTION\"" : q(s); }

void spdx_package(Doc &d, const ssinv_pkg &p) {
  const PkgView v = view_of(p, d.distro);
  std::string s = ",\n{\"SPDXID\":\"SPDXRef-Package-" + std::to_string(++d.count) + "\"";
  s += ",\"name\":" + q(v.name);
  if (!v.version.empty()) s += ",\"versionInfo\":" + q(v.version);
  s += ",\"supplier\":" +
       (p.supplier[0] ? q("Organization: " + text_utf8(p.supplier)) : std::string("\"NOASSERTION\""));
  s += ",\"downloadLocation\":\"NOASSERTION\",\"filesAnalyzed\":false";
  s += ",\"licenseConcluded\":\"NOASSERTION\",\"licenseDeclared\":\"NOASSERTION\"";
  s += ",\"copyrightText\":\"NOASSERTION\"";
  if (p.summary[0]) s += ",\"summary\":" + spdx_text(p.summary);
  // Source "foo" with version "1.2-3" reads "built from foo 1.2-3". A source version without a
  // source name is not written.
  if (p.source[0])
    s += ",\"sourceInfo\":" + q("built from " + text_utf8(p.source) +
                                (p.source_version[0] ? " " + text_utf8(p.source_version) : ""));
  s += ",\"externalRefs\":[{\"referenceCategory\":\"PACKAGE-MANAGER\",\"referenceType\":\"purl\","
       "\"referenceLocator\":" + q(v.purl) + "}]}";
  d.put(s);
}

// The library's callback, with host being the Doc that sbom_main passed. The package is turned
// into text and handed on before returning, so no pointer into p is kept.
int on_package(const ssinv_pkg *p, void *host) {
  Doc &d = *static_cast<Doc *>(host);
  if (d.spdx)
    spdx_package(d, *p);
  else
    cdx_package(d, *p);
  return d.ok ? 0 : 1;
}

std::string os_name(const HostId &id) { return id.os_id.empty() ? "linux" : id.os_id; }

// Leaves the components array open after the operating system's element; sbom_main closes it once
// packages and files are in.
void cdx_head(Doc &d, const HostId &id) {
  std::string s = "{\"bomFormat\":\"CycloneDX\",\"specVersion\":\"1.6\",\"serialNumber\":\"urn:uuid:" +
                  uuid4() + "\",\"version\":1,\n\"metadata\":{\"timestamp\":\"" + utc_now() + "\"";
  s += ",\"tools\":{\"components\":[{\"type\":\"application\",\"name\":\"ssinv\",\"version\":" +
       q(SSINV_TOOL_VERSION) + "}]}";
  s += ",\"component\":{\"type\":\"device\",\"bom-ref\":\"system\",\"name\":" +
       q(id.host_name.empty() ? "unknown" : id.host_name);
  if (!id.machine_id.empty())
    s += ",\"properties\":[" + prop("ssinv:machine_id", id.machine_id) + "]";
  // The two braces close the component and then the metadata, whether or not the machine id's
  // properties were written.
  s += "}},\n\"components\":[\n{\"type\":\"operating-system\",\"bom-ref\":\"os\",\"name\":" +
       q(os_name(id));
  const std::string &ver = id.os_version_id, &pretty = id.os_pretty_name;
  if (!ver.empty()) s += ",\"version\":" + q(ver);
  if (!pretty.empty()) s += ",\"description\":" + q(pretty);
  s += "}";
  d.put(s);
}

void spdx_head(Doc &d, const HostId &id) {
  const std::string host = id.host_name.empty() ? "unknown" : id.host_name;
  // The fresh UUID in the namespace keeps two documents of the same host apart, though their names
  // are equal.
  std::string s = "{\"spdxVersion\":\"SPDX-2.3\",\"dataLicense\":\"CC0-1.0\",\"SPDXID\":"
                  "\"SPDXRef-DOCUMENT\",\"name\":" + q("ssinv-sbom-" + text_utf8(host)) +
                  ",\"documentNamespace\":\"https://spdx.org/spdxdocs/ssinv-sbom-" + uuid4() +
                  "\",\n\"creationInfo\":{\"created\":\"" + utc_now() + "\",\"creators\":[" +
                  q("Tool: ssinv-" SSINV_TOOL_VERSION) + "]}";
  if (!id.machine_id.empty()) s += ",\"comment\":" + q("machine-id " + id.machine_id);
  s += ",\n\"packages\":[\n{\"SPDXID\":\"SPDXRef-System\",\"name\":" + q(host + " " + os_name(id));
  const std::string &ver = id.os_version_id;
  if (!ver.empty()) s += ",\"versionInfo\":" + q(ver);
  s += ",\"primaryPackagePurpose\":\"OPERATING-SYSTEM\",\"supplier\":\"NOASSERTION\","
       "\"downloadLocation\":\"NOASSERTION\",\"filesAnalyzed\":false,\"licenseConcluded\":"
       "\"NOASSERTION\",\"licenseDeclared\":\"NOASSERTION\",\"copyrightText\":\"NOASSERTION\"}";
  d.put(s);
}

// Relationships by number: the ids are those the packages were given.
void spdx_tail(Doc &d) {
  // Closes the packages array and writes the first relationship, so those in the loop can start
  // with a comma. With no packages this one stands alone.
  d.put("],\n\"relationships\":[{\"spdxElementId\":\"SPDXRef-DOCUMENT\",\"relationshipType\":"
        "\"DESCRIBES\",\"relatedSpdxElement\":\"SPDXRef-System\"}");
  // A count of 2 yields links to Package-1 and Package-2, with no list of packages kept in memory.
  // The loop ends early once a write has failed.
  for (uint64_t i = 1; i <= d.count && d.ok; i++)
    d.put(",\n{\"spdxElementId\":\"SPDXRef-System\",\"relationshipType\":\"CONTAINS\","
          "\"relatedSpdxElement\":\"SPDXRef-Package-" + std::to_string(i) + "\"}");
  d.put("]}\n");
}

// The file components of a file-list report, row by row.
class FileVisitor : public MifVisitor {
 public:
  explicit FileVisitor(Doc &d) : d_(d) {}
  // Column positions belong to one group, so they are looked up anew for each; a negative one
  // means the column is absent. A group lacking path or name is passed over without an error.
  bool group(const MifGroup &g) override {
    path_ = g.column("File_Path");
    name_ = g.column("File_Name");
    size_ = g.column("File_Size");
    md5_ = g.column("File_MD5");
    sha256_ = g.column("File_SHA256");
    in_files_ = path_ >= 0 && name_ >= 0;
    return true;
  }
  bool row(const MifGroup &, std::vector<std::string> &v) override;
  // Not reset between groups, so file ids stay unique across the whole report.
  uint64_t files = 0;

 private:
  // Hash text is put into the JSON unquoted by q, which this test makes possible: exactly n
  // characters, hexadecimal digits only. A value that fails is left out and the file is still
  // listed.
  static bool is_hex(const std::string &s, size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  }
  Doc &d_;
  int path_ = -1, name_ = -1, size_ = -1, md5_ = -1, sha256_ = -1;
  bool in_files_ = false;
};

bool FileVisitor::row(const MifGroup &, std::vector<std::string> &v) {
  if (!in_files_) return true;
  // "/usr/bin" and "ls" give "/usr/bin/ls", "/" and "a" give "/a", and an empty folder gives the
  // bare name.
  std::string path = v[size_t(path_)];
  if (!path.empty() && path.back() != '/') path += '/';
  path += v[size_t(name_)];
  std::string s = ",\n{\"type\":\"file\",\"bom-ref\":\"file-" + std::to_string(++files) +
                  "\",\"name\":" + q(path);
  std::string hashes;
  if (md5_ >= 0 && is_hex(v[size_t(md5_)], 32))
    hashes += "{\"alg\":\"MD5\",\"content\":\"" + v[size_t(md5_)] + "\"}";
  // The comma depends on whether an MD5 was written, since either hash may be missing.
  if (sha256_ >= 0 && is_hex(v[size_t(sha256_)], 64))
    hashes += std::string(hashes.empty() ? "" : ",") + "{\"alg\":\"SHA-256\",\"content\":\"" +
              v[size_t(sha256_)] + "\"}";
  if (!hashes.empty()) s += ",\"hashes\":[" + hashes + "]";
  if (size_ >= 0 && !v[size_t(size_)].empty())
    s += ",\"properties\":[" + prop("ssinv:size", v[size_t(size_)]) + "]";
  d_.put(s + "}");
  // False stops the reader at the first failed write instead of running through the rest of the
  // report.
  return d_.ok;
}

bool add_files(Doc &d, const std::string &path, std::string &err) {
  FileVisitor v(d);
  std::string error;
  if (mif_visit_file(path, v, error)) return true;
  // An empty error means the visitor stopped the reading, which it does only for a failed write,
  // so the reason is taken from the output.
  err = !error.empty() ? located(path, error) : d.out.failure();
  return false;
}

// Tells the cause first, then whatever abandoning the output has to add. The signal path ignores
// the returned 1 and exits with the signal's own status.
int fail(ConvOutput &out, const std::string &why) {
  term_say("sbom: " + why);
  const std::string note = out.abandon();
  if (!note.empty()) term_say("sbom: " + note);
  return 1;
}

}  // namespace

int sbom_main(const std::vector<std::string> &args) {
  SbomOpts o;
  bool help = false;
  if (int rc = parse(args, o, help)) return rc;
  if (help) {
    fputs(kUsage, stdout);
    return 0;
  }
  // root is always a usable folder, while an empty o.root still means the running system. Later
  // calls test o.root to decide whether to pass a root at all.
  std::string root = "/", err;
  if (!o.root.empty() && !path_absolute(o.root, root, err)) return usage_error(err);
  // The image's temporary root stands for --root from here on; signals
  // stop the extraction as they stop the listing.
  std::optional<ScanInterrupts> image_interrupts;
  // Lives until the function returns, because the listing reads below its root. Declared after the
  // signal handling, it is destroyed before that ends.
  ImageRoot image;
  if (!o.image.empty()) {
    std::string file;
    if (!path_absolute(o.image, file, err)) return usage_error(err);
    image_interrupts.emplace();
    if (!image.open(file, kImageLimitDefault, [] { return interrupt_signal() != 0; }, err)) {
      // A signal also makes open fail, so it is checked first; otherwise a stopped run would be
      // reported as an unreadable image.
      if (int sig = interrupt_signal()) return interrupt_status(sig);
      term_say("sbom: the image " + file + " cannot be read: " + err);
      return 1;
    }
    // Both are set, so the o.root tests further down treat the image as a chosen root and not as
    // the running system.
    o.root = root = image.root();
  }
  // A root that is no folder one may open is bad usage, found before
  // anything is listed.
  const int rootfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return usage_error(o.root + ": " + path_reason(errno));
  close(rootfd);
  const HostId id = hostid_gather(o.root.empty() ? "" : root);
  // Made after the option and root checks, so those errors return with no output to abandon.
  ConvOutput out(o.output);
  Doc d{out, distro_of(id), o.format == "spdx"};
  if (d.spdx)
    spdx_head(d, id);
  else
    cdx_head(d, id);
  uint32_t why;
  {
    std::optional<ScanInterrupts> interrupts;
    // With an image, handling is already in place and lasts to the end. Otherwise it covers just
    // the listing and ends with this block.
    if (!image_interrupts) interrupts.emplace();
    why = ssinv_list_pkgs("auto", o.root.empty() ? nullptr : root.c_str(), 0, on_package, &d);
  }
  // The order of these tests picks the true cause: a signal or a failed write may also make the
  // listing return nonzero, so both are looked at before why.
  if (int sig = interrupt_signal()) {
    fail(out, std::string("stopped by ") + interrupt_name(sig));
    return interrupt_status(sig);
  }
  if (!d.ok) return fail(out, out.failure());
  if (why != 0) return fail(out, std::string("the packages could not be listed: ") + pkgsrc_reason(why));
  if (!o.files.empty() && !add_files(d, o.files, err)) return fail(out, err);
  if (d.spdx)
    spdx_tail(d);
  else
    d.put("]}\n");
  // finish is not called if a write has failed, so an incomplete document goes to fail and is
  // abandoned.
  if (!d.ok || !out.finish()) return fail(out, out.failure());
  return 0;
}

}  // namespace ssinv_tool
