/*
** ssinv_int.h: module-local stages of the scan driver, reachable by the
** tests through the library's objects. Not exported.
*/
#ifndef SSINV_SSINV_INT_H
#define SSINV_SSINV_INT_H

class XmlElemAttrsList;

int ssinv_run_scan_ucx(XmlElemAttrsList *list);
int ssinv_run_scan_io(XmlElemAttrsList *list);
int ssinv_run_scan_int();
int ssinv_loc_init();
int ssinv_loc_rstr();
int ssinv_ucx_init();
int ssinv_ucx_rstr();
/* Records in the current context's counters what the report writer did
** with the reports SSIO_RPT_* first to last, and the creations it could
** not make for want of descriptors or memory. */
void ssinv_rpt_record(unsigned first, unsigned last);

#endif
