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

/* The node chain both classes keep: head, tail and read cursor. The chain
** owns its nodes and deletes the stored items when it is cleared. */
template <class T>
struct XmlElemChain {
  struct Node {
    T *item;
    Node *next;
  };
  Node *head = nullptr;
  Node *tail = nullptr;
  Node *cursor = nullptr;

  void append(T *item) {
    Node *n = new Node{item, nullptr};
    if (head == nullptr)
      head = n;
    else
      tail->next = n;
    tail = n;
  }
  /* Once at the end, the cursor stays on the last node, so an item
  ** appended later is the next one returned. */
  T *next() {
    Node *cand = cursor == nullptr ? head : cursor->next;
    if (cand == nullptr) return nullptr;
    cursor = cand;
    return cand->item;
  }
  void clear() {
    for (Node *n = head; n != nullptr;) {
      Node *after = n->next;
      delete n->item;
      delete n;
      n = after;
    }
    head = tail = cursor = nullptr;
  }
};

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
  int32_t count;
  XmlElemChain<attr> nodes;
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
  XmlElemChain<XmlElemAttrs> nodes;
  int32_t count;
};

#endif

#endif
