/*
** xmlelem.h: the configuration element lists a host builds and hands to
** ssInvRunScan. An XmlElemAttrsList is an ordered list of XmlElemAttrs
** elements; an element is an ordered list of attr name/value records.
** Both classes have a built-in cursor (reset, getNext) that reading moves.
** C++ only: the rest of the public API also compiles as C.
*/
#ifndef SSINV_XMLELEM_H
#define SSINV_XMLELEM_H

#include <stdint.h>

#include "ssinv/export.h"

/* One attribute. The library never copies, changes or frees the texts. */
struct attr {
  char *name;
  char *value;
};

#ifdef __cplusplus

/* One configuration element. Owns the attr records added to it (deleted
** with scalar delete on destruction), not the texts they point to. */
class SSINV_API XmlElemAttrs {
 public:
  XmlElemAttrs();
  ~XmlElemAttrs();
  XmlElemAttrs(const XmlElemAttrs &) = delete;
  XmlElemAttrs &operator=(const XmlElemAttrs &) = delete;

  /* Appends the record (null is stored too); always 1. */
  int addAttr(attr *a);
  int getNumAttrs();
  /* Moves the cursor before the first attribute; always 1. */
  int reset();
  /* The next attribute, or null at the end (the cursor then stays put). */
  attr *getNext();

 private:
  struct Node {
    attr *item;
    Node *next;
  };
  int32_t count;
  Node *head;
  Node *tail;
  Node *cursor;
};

/* The whole configuration. Owns the elements added to it. */
class SSINV_API XmlElemAttrsList {
 public:
  XmlElemAttrsList();
  ~XmlElemAttrsList();
  XmlElemAttrsList(const XmlElemAttrsList &) = delete;
  XmlElemAttrsList &operator=(const XmlElemAttrsList &) = delete;

  /* Appends the element (null is stored too); always 1. */
  int addXmlElemAttrs(XmlElemAttrs *e);
  int getNumElemAttrs();
  int reset();
  XmlElemAttrs *getNext();

 private:
  struct Node {
    XmlElemAttrs *item;
    Node *next;
  };
  Node *head;
  Node *tail;
  Node *cursor;
  int32_t count;
};

#endif

#endif
