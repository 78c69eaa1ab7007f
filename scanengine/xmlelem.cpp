/*
** xmlelem.cpp: the configuration element lists. Singly linked lists with
** an append at the tail and a read cursor; the list owns its elements, an
** element owns its attribute records, nobody here owns the texts. The
** element class comes first, then the list class, each in the order
** construction, destruction, append, count, cursor.
*/
#include "ssinv/xmlelem.h"

XmlElemAttrs::XmlElemAttrs() : count(0), head(nullptr), tail(nullptr), cursor(nullptr) {}

XmlElemAttrs::~XmlElemAttrs() {
  count = 0;
  for (Node *n = head; n != nullptr;) {
    Node *next = n->next;
    delete n->item;
    delete n;
    n = next;
  }
  head = tail = cursor = nullptr;
}

int XmlElemAttrs::addAttr(attr *a) {
  Node *n = new Node{a, nullptr};
  if (head == nullptr)
    head = n;
  else
    tail->next = n;
  tail = n;
  count++;
  return 1;
}

int XmlElemAttrs::getNumAttrs() { return count; }

int XmlElemAttrs::reset() {
  cursor = nullptr;
  return 1;
}

attr *XmlElemAttrs::getNext() {
  Node *cand = cursor == nullptr ? head : cursor->next;
  if (cand == nullptr) return nullptr;
  cursor = cand;
  return cand->item;
}

XmlElemAttrsList::XmlElemAttrsList() : head(nullptr), tail(nullptr), cursor(nullptr), count(0) {}

XmlElemAttrsList::~XmlElemAttrsList() {
  count = 0;
  for (Node *n = head; n != nullptr;) {
    Node *next = n->next;
    delete n->item;
    delete n;
    n = next;
  }
  head = tail = cursor = nullptr;
}

int XmlElemAttrsList::addXmlElemAttrs(XmlElemAttrs *e) {
  Node *n = new Node{e, nullptr};
  if (head == nullptr)
    head = n;
  else
    tail->next = n;
  tail = n;
  count++;
  return 1;
}

int XmlElemAttrsList::getNumElemAttrs() { return count; }

int XmlElemAttrsList::reset() {
  cursor = nullptr;
  return 1;
}

XmlElemAttrs *XmlElemAttrsList::getNext() {
  Node *cand = cursor == nullptr ? head : cursor->next;
  if (cand == nullptr) return nullptr;
  cursor = cand;
  return cand->item;
}
