/*
** xmlelem.cpp: the configuration element lists. Both classes keep a node
** chain with an append at the tail and a read cursor (XmlElemChain in the
** header); the list owns its elements, an element owns its attribute
** records, and nobody here owns the texts. Element class first, then the
** list class.
*/
#include "ssinv/xmlelem.h"

XmlElemAttrs::XmlElemAttrs() : count(0) {}

XmlElemAttrs::~XmlElemAttrs() {
  count = 0;
  nodes.clear();
}

int XmlElemAttrs::addAttr(attr *a) {
  nodes.append(a);
  count++;
  return 1;
}

int XmlElemAttrs::getNumAttrs() { return count; }

int XmlElemAttrs::reset() {
  nodes.cursor = nullptr;
  return 1;
}

attr *XmlElemAttrs::getNext() { return nodes.next(); }

XmlElemAttrsList::XmlElemAttrsList() : count(0) {}

XmlElemAttrsList::~XmlElemAttrsList() {
  count = 0;
  nodes.clear();
}

int XmlElemAttrsList::addXmlElemAttrs(XmlElemAttrs *e) {
  nodes.append(e);
  count++;
  return 1;
}

int XmlElemAttrsList::getNumElemAttrs() { return count; }

int XmlElemAttrsList::reset() {
  nodes.cursor = nullptr;
  return 1;
}

XmlElemAttrs *XmlElemAttrsList::getNext() { return nodes.next(); }
