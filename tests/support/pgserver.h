/*
** pgserver.h: a PostgreSQL 15 server of the test's own (Debian's
** postgresql-15): initdb in a temporary folder, run as uid 65534 when the
** tests run as root (PostgreSQL refuses root), listening on a Unix socket
** in that folder only, stopped and removed with the object. Never the
** machine's own cluster.
*/
#ifndef SSINV_TEST_PGSERVER_H
#define SSINV_TEST_PGSERVER_H

#include <string>

#include "support/fileio.h"
#include "support/host_run.h"

class PgServer {
 public:
  PgServer();
  ~PgServer();
  PgServer(const PgServer &) = delete;
  PgServer &operator=(const PgServer &) = delete;

  /* Whether it runs; why not when it does not. */
  bool ok() const { return why_.empty(); }
  const std::string &why() const { return why_; }
  /* The folder of its socket. */
  const std::string &socket_dir() const { return sock_; }
  /* A libpq connection string of a database and role (the superuser
  ** "ssinv" by default). */
  std::string conninfo(const std::string &db = "postgres", const std::string &user = "ssinv") const;

  /* psql -X -At with ON_ERROR_STOP, bounded by timeout(1). */
  HostResult psql(const std::string &sql, const std::string &db = "postgres",
                  const std::string &user = "ssinv") const;
  /* Its output without the last line end; a failure fails the test. */
  std::string query(const std::string &sql, const std::string &db = "postgres") const;

  /* A crash: every server process ends at once (pg_ctl stop -m
  ** immediate); start recovers. Each true when it worked. */
  bool crash();
  bool start();

 private:
  HostResult as_owner(const std::vector<std::string> &argv, int secs) const;
  tio::TempDir dir_;
  std::string data_, sock_, log_;
  std::string why_;
  bool running_ = false;
};

#endif
