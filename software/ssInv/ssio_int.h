/*
** ssio_int.h: module-local interface of ssio: the configuration reader's
** state and lookups, the text list readers, the report streams and the
** value escaping. Not exported; the tests reach it through the objects.
*/
#ifndef SSINV_SSIO_INT_H
#define SSINV_SSIO_INT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

class XmlElemAttrsList;

/* Configuration reader state (in a namespace: the short names are the
** module's own and must not meet locals elsewhere). */
namespace ssio {
extern XmlElemAttrsList *xml;
extern const char *sig_inp, *flt_inp, *fil_out, *sig_out, *hdr_out, *ntv_out;
extern uint32_t dat, opt, scn, version;
/* Report streams (null while a report is not open). */
extern FILE *fil_out_fp, *sig_out_fp, *hdr_out_fp, *ntv_out_fp;
}  // namespace ssio

int ssio_xml_bool_sim(unsigned short *flag, const char *name);
int ssio_xml_bool(unsigned short *flag, const char *name, const char *value);
int ssio_xml_mask_sim(unsigned long *mask, const unsigned long *bits,
                      unsigned int n, const char (*names)[20]);
int ssio_xml_mask(unsigned long *mask, const unsigned long *bits, unsigned int n,
                  const char (*names)[20], const char (*values)[20]);
int ssio_xml_cstr(char **out, const char *name);
int ssio_xml_slst(char **out, const char *name);

/* Text list files. */
int ssio_txt_slst(char **out, const char *name);
int ssio_txt_slst_fp(char *buf, const char *name, unsigned int cap);
int ssio_txt_slst_int(char *buf, unsigned int cap, FILE *fp);

/* Escapes src into dst (at least 4 * strlen(src) + 1 bytes); returns dst. */
char *ssio_esc_fixn(char *dst, const char *src);
/* As ssio_esc_fixn, but copies only the longest run of whole characters of
** at most lim source bytes (dst: at least 4 * lim + 1 bytes). */
char *ssio_esc_fixn_lim(char *dst, const char *src, size_t lim);

#endif
