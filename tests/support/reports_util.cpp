// reports_util.cpp: temporary folder, file reading and the configuration
// guard of the report tests.
#include "support/reports_util.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"

ReportsConfig::ReportsConfig(const tio::TempDir &dir, uint32_t dat, uint32_t version,
                             uint32_t opt)
    : fil(dir.file("orvfscan.mif")),
      sig(dir.file("orvsscan.mif")),
      hdr(dir.file("orvwscan.mif")),
      ntv(dir.file("orvrscan.mif")),
      saved_{ssio::fil_out, ssio::sig_out, ssio::hdr_out, ssio::ntv_out},
      saved_dat_(ssio::dat),
      saved_version_(ssio::version),
      saved_opt_(ssio::opt) {
  ssio::fil_out = fil.c_str();
  ssio::sig_out = sig.c_str();
  ssio::hdr_out = hdr.c_str();
  ssio::ntv_out = ntv.c_str();
  ssio::dat = dat;
  ssio::version = version;
  ssio::opt = opt;
}

ReportsConfig::~ReportsConfig() {
  // Whatever a test left open is discarded while its names still exist.
  ssio_file_abrt();
  ssio_natv_abrt();
  ss_sys_reset();
  ssio::fil_out = saved_[0];
  ssio::sig_out = saved_[1];
  ssio::hdr_out = saved_[2];
  ssio::ntv_out = saved_[3];
  ssio::dat = saved_dat_;
  ssio::version = saved_version_;
  ssio::opt = saved_opt_;
}
