/*
** hostkey.h: the host id a push files a host's scans under. /etc/machine-id
** is the same on every machine cloned from one image, so the id is drawn
** at random at the first push and kept in the push's state folder
** (orvphost.txt), with the machine id and host name it was made for: a
** machine id other than the one kept (a clone given a new one) gets a new
** host id.
*/
#ifndef SSINV_TOOL_HOSTKEY_H
#define SSINV_TOOL_HOSTKEY_H

#include <string>

namespace ssinv_tool {

constexpr const char *kHostKeyFile = "orvphost.txt";
constexpr const char *kStateDir = "/var/lib/ssinv";

struct HostKey {
  std::string host_id; /* a UUID in lower-case hex */
  std::string machine_id, host_name;
};

/* The key kept in dir for a scan of machine_id and host_name, made (dir
** too, mode 0700) and kept now when there is none or it was made for
** another machine id; made tells which. False with err "NAME: why" when
** the one there cannot be trusted (a link, another user's, writable by
** others, malformed) or a new one cannot be kept. */
bool hostkey_get(const std::string &dir, const std::string &machine_id,
                 const std::string &host_name, HostKey &key, bool &made, std::string &err);

/* The key file's text, and back: false for a text that is not one
** (bounds, a line without "=", no format=1 or no host_id UUID). Keys it
** does not know are passed over. */
std::string hostkey_format(const HostKey &k);
bool hostkey_parse(const std::string &text, HostKey &k);

/* Whether s is a UUID as hostkey_get writes one. */
bool hostkey_uuid(const std::string &s);

/* The text of a random (version 4) UUID made of the 16 random bytes b,
** whose version and variant bits it sets. */
std::string uuid4_text(unsigned char b[16]);

}  // namespace ssinv_tool

#endif
