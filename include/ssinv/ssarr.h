/*
** ssarr.h: lower-level interface; ssinv.h brings it. Packed string
** arrays and pointer indexes. An ssarr_array is a
** table of entry pointers into one packed buffer; an ssarr_index is a
** table of pointers into an array's entries. An all-zero record is a valid
** empty container. Operations return the record, or null when an
** allocation failed.
*/
#ifndef SSINV_SSARR_H
#define SSINV_SSARR_H

#include <stdint.h>

#include "ssinv/export.h"

typedef struct ssarr_array {
  char **tbl;   /* cnt entry pointers and a null pointer */
  uint32_t cnt; /* entries */
  uint32_t max; /* capacity of tbl, the null slot not counted */
  char *buf;    /* the one buffer holding every entry */
  uint32_t siz; /* bytes of buf in use; at least siz + 1 allocated */
} ssarr_array;

typedef struct ssarr_index {
  char **tbl;
  uint32_t cnt;
  uint32_t max;
} ssarr_index;

/* Length of an entry; 0 ends a packed list. */
typedef uint32_t (*ssarr_len_fn)(const char *entry);
/* Pointer to keep for an entry (the entry or a position in it), or null. */
typedef char *(*ssarr_sel_fn)(char *entry);
/* Negative drops the first entry, positive the second, 0 keeps both. */
typedef int (*ssarr_cmp_fn)(const char *a, const char *b);

SSINV_EXTERN_C_BEGIN

/* Makes a hold exactly n zeroed slots of w bytes each, reusing its blocks
** when they are large enough; on failure a stays valid with its entries. */
SSINV_API ssarr_array *_ssarr_array_init(ssarr_array *a, uint32_t n,
                                         uint32_t w);
/* Appends n slots of w bytes (w 0 fails unless n is 0); earlier entries
** keep their texts, their pointers follow a moved buffer. On failure a
** stays valid with its entries. */
SSINV_API ssarr_array *_ssarr_array_grow(ssarr_array *a, uint32_t n,
                                         uint32_t w);
/* Gives every entry x spare bytes after its text, in a new buffer; len
** tells each entry's length. On failure a is unchanged. */
SSINV_API ssarr_array *_ssarr_array_widn(ssarr_array *a, ssarr_len_fn len,
                                         uint32_t x);
/* Builds the table over the packed list that a->buf holds (entries until
** len gives 0); the buffer is kept, an old table freed. */
SSINV_API ssarr_array *_ssarr_array_enum(ssarr_array *a, ssarr_len_fn len);
/* Sets x to the pointers that sel keeps of a's entries, in order. */
SSINV_API ssarr_index *_ssarr_index_init(ssarr_index *x, ssarr_sel_fn sel,
                                         ssarr_array *a);
/* As _ssarr_index_init, appending after x's entries. */
SSINV_API ssarr_index *_ssarr_index_grow(ssarr_index *x, ssarr_sel_fn sel,
                                         ssarr_array *a);
/* Drops every entry that cmp, called on each pair (earlier, later), says
** to drop; on failure x is unchanged. */
SSINV_API ssarr_index *_ssarr_index_fltr(ssarr_index *x, ssarr_cmp_fn cmp);
/* As _ssarr_index_fltr, comparing only neighbours (for a sorted index). */
SSINV_API ssarr_index *_ssarr_index_flin(ssarr_index *x, ssarr_cmp_fn cmp);
/* Frees what the record holds (an index never its entries' texts) and
** leaves it all-zero. */
SSINV_API void _ssarr_array_rstr(ssarr_array *a);
SSINV_API void _ssarr_index_rstr(ssarr_index *x);
/* Sets the record all-zero without freeing anything. */
SSINV_API void _ssarr_array_zero(ssarr_array *a);
SSINV_API void _ssarr_index_zero(ssarr_index *x);

SSINV_EXTERN_C_END

#endif
