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

#endif
