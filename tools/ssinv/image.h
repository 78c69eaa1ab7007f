/*
** image.h: a container image archive as a system root to scan: an OCI
** image layout (a folder or a tar of one) or a docker/podman save archive.
** Every blob is checked against the SHA-256 its manifest gives; the layers
** are applied in order, whiteouts honoured, into a private temporary root
** (0700, below $TMPDIR or /var/tmp) that is removed when the object goes
** and, by a keeper process, also when the command dies by a signal. The
** archive's own values of each file (mode with its set-id bits, owner,
** group, times) go to a facts file for the library's "Facts In". Hostile
** entries (absolute names, "..", hard links out, device nodes, FIFOs,
** sockets, names over the path limit, writes through a link) are never
** created and are counted; a layer past the size bound or the disk's free
** space fails. Nothing of the image is ever executed. Declarations: the
** bounds, what was read, the root.
*/
#ifndef SSINV_TOOL_IMAGE_H
#define SSINV_TOOL_IMAGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ssinv_tool {

/* --image-limit's default: the bytes written below the temporary root. */
constexpr uint64_t kImageLimitDefault = 16ull << 30;
/* The largest index, manifest or configuration read (bytes). */
constexpr uint64_t kImageJsonMax = 4u << 20;
/* Free space kept on the temporary folder's file system. */
constexpr uint64_t kImageReserve = 64u << 20;
/* The most layers applied. */
constexpr size_t kImageLayersMax = 256;

/* What the image said of itself and what the extraction refused. */
struct ImageInfo {
  std::string format;        /* "oci" or "docker" */
  std::string config_digest; /* "sha256:..." */
  std::string ref_name;      /* the reference name, "" where none */
  uint64_t layers = 0, files = 0, bytes = 0;
  /* Entries refused, never created. */
  uint64_t absolute = 0, dotdot = 0, links_out = 0, special = 0, too_long = 0,
           through_link = 0, other = 0;
  uint64_t refused() const {
    return absolute + dotdot + links_out + special + too_long + through_link + other;
  }
};

/* The image's temporary root: made by open, removed with everything in it
** when the object goes. */
class ImageRoot {
 public:
  ImageRoot() = default;
  ~ImageRoot();
  ImageRoot(const ImageRoot &) = delete;
  ImageRoot &operator=(const ImageRoot &) = delete;

  /* Reads the image at file and applies its layers; false with why. limit
  ** bounds the bytes written; stop() is asked between entries and blocks
  ** (a signal taken): true ends the extraction with why "interrupted". */
  bool open(const std::string &file, uint64_t limit, bool (*stop)(), std::string &why);
  /* The root, and the facts file beside it (never inside it). */
  std::string root() const { return dir_.empty() ? "" : dir_ + "/root"; }
  std::string facts() const { return dir_.empty() ? "" : dir_ + "/facts"; }
  const ImageInfo &info() const { return info_; }

 private:
  std::string dir_;
  int keeper_ = -1; /* the write end of the keeper's pipe */
  ImageInfo info_;
};

/* The folder the temporary roots are made in: $TMPDIR when absolute, else
** /var/tmp (on disk, not in memory). */
std::string image_temp_base();

/* What an index names, without reading blobs. OCI (docker false): the
** manifest index.json picks (its digest and type: an index is read again
** as one); docker: manifest.json's first image (configuration file,
** layer files). For the fuzz target too: false with why. */
struct ImageRefs {
  std::string manifest_digest, manifest_type;
  std::string config; /* OCI: digest; docker: the file's name */
  std::string ref_name;
  std::vector<std::string> layers; /* OCI: digests; docker: file names */
};
bool image_read_index(std::string_view json, bool docker, ImageRefs &out, std::string &why);
/* An OCI manifest's configuration and layer digests into out. */
bool image_read_manifest(std::string_view json, ImageRefs &out, std::string &why);

/* One layer (a tar, compressed or not, read from fd) applied below the
** folder rootfd, its digest not checked: for the fuzz target. */
bool image_apply_layer(int rootfd, int fd, uint64_t limit, ImageInfo &info, std::string &why);

}  // namespace ssinv_tool

#endif
