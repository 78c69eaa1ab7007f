/*
** pqlib.h: libpq, loaded when "ssinv push" first needs it, so that the
** command and its package need libpq only on the hosts that push. The
** calls keep libpq's own names and types (libpq-fe.h); the one loaded is
** Debian's libpq5 (SONAME libpq.so.5), whose interface does not change
** within that SONAME.
*/
#ifndef SSINV_TOOL_PQLIB_H
#define SSINV_TOOL_PQLIB_H

#include <libpq-fe.h>

#include <string>

namespace ssinv_tool {

#define SSINV_PQ_CALLS(X)                                                                 \
  X(PQconnectdbParams)                                                                    \
  X(PQstatus) X(PQerrorMessage) X(PQfinish) X(PQexec) X(PQexecParams) X(PQresultStatus)   \
      X(PQresultErrorMessage) X(PQresultErrorField) X(PQclear) X(PQntuples) X(PQgetvalue) \
          X(PQgetlength) X(PQgetisnull) X(PQputCopyData) X(PQputCopyEnd) X(PQgetCopyData) \
              X(PQgetResult) X(PQconninfoParse) X(PQconninfoFree) X(PQfreemem)            \
                  X(PQsetNoticeProcessor) X(PQcmdTuples) X(PQserverVersion)

struct PqLib {
#define SSINV_PQ_MEMBER(name) decltype(&::name) name = nullptr;
  SSINV_PQ_CALLS(SSINV_PQ_MEMBER)
#undef SSINV_PQ_MEMBER
};

/* The library, loaded on the first call; null with err saying why (not
** installed, or lacking a call) when it cannot be. */
const PqLib *pq_load(std::string &err);

}  // namespace ssinv_tool

#endif
