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

// Saves the report module's settings in the initialisers, before the body overwrites them with
// names in dir and the given masks. The destructor first discards open reports, then resets ss_sys
// and copies the saved settings back. Guards that nest must therefore end in reverse order.
ReportsConfig::ReportsConfig(const tio::TempDir &dir, uint32_t dat, uint32_t version,
                             uint32_t opt)
    : fil(dir.file("orvfscan.mif")),
      sig(dir.file("orvsscan.mif")),
      hdr(dir.file("orvwscan.mif")),
      ntv(dir.file("orvrscan.mif")),
      saved_{ssio_cfg().fil_out, ssio_cfg().sig_out, ssio_cfg().hdr_out, ssio_cfg().ntv_out},
      saved_dat_(ssio_cfg().dat),
      saved_version_(ssio_cfg().version),
      saved_opt_(ssio_cfg().opt) {
  // The configuration holds pointers into this object's strings, so fil, sig, hdr and ntv must not
  // be changed while it is in force.
  ssio_cfg().fil_out = fil.c_str();
  ssio_cfg().sig_out = sig.c_str();
  ssio_cfg().hdr_out = hdr.c_str();
  ssio_cfg().ntv_out = ntv.c_str();
  ssio_cfg().dat = dat;
  ssio_cfg().version = version;
  ssio_cfg().opt = opt;
}

ReportsConfig::~ReportsConfig() {
  // Whatever a test left open is discarded while its names still exist.
  ssio_file_abrt();
  ssio_natv_abrt();
  ss_sys_reset();
  // The names go back before the strings they pointed into are destroyed with the members.
  ssio_cfg().fil_out = saved_[0];
  ssio_cfg().sig_out = saved_[1];
  ssio_cfg().hdr_out = saved_[2];
  ssio_cfg().ntv_out = saved_[3];
  ssio_cfg().dat = saved_dat_;
  ssio_cfg().version = saved_version_;
  ssio_cfg().opt = saved_opt_;
}
