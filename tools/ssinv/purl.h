/*
** purl.h: package URLs of the deb and rpm types, written by package-url's
** own rules, and the text of a value that the SBOM
** schemas require to be a string.
*/
#ifndef SSINV_TOOL_PURL_H
#define SSINV_TOOL_PURL_H

#include <string>
#include <string_view>

namespace ssinv_tool {

/* The distribution a package URL names: ID (its namespace) and the distro
** qualifier (ID-VERSION_ID, else VERSION_CODENAME, else ID). */
struct PurlDistro {
  std::string id;
  std::string distro;
};

/* Every byte but ASCII letters, digits, ".-_~" and ":" as %XX (upper
** case). */
std::string purl_encode(std::string_view s);

/* pkg:deb/ID/name@version?arch=A&distro=D: the name lower-cased, the
** version dpkg's whole one (epoch included); empty parts left out. */
std::string purl_deb(const PurlDistro &d, std::string_view name, std::string_view version,
                     std::string_view arch);

/* pkg:rpm/ID/name@version-release?arch=A&distro=D&epoch=E. */
std::string purl_rpm(const PurlDistro &d, std::string_view name, std::string_view version,
                     std::string_view release, std::string_view epoch, std::string_view arch);

/* s as UTF-8 text: well-formed characters as they are, every other byte
** as the four characters \xHH (lower-case hex), so that a value the
** schema types as a string stays one. */
std::string text_utf8(std::string_view s);

}  // namespace ssinv_tool

#endif
