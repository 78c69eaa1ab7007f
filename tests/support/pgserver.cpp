/*
** pgserver.cpp: the tests' own PostgreSQL server (see pgserver.h).
*/
#include "support/pgserver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a private PostgreSQL cluster through initdb, pg_ctl and psql as child processes. The
// constructor sets the paths, creates the cluster and starts it, and leaves the reason in why_ at
// the first step that fails. Server commands go through as_owner, while psql runs as the calling
// user, whom the trust setting lets in under any role.
constexpr const char *kBin = "/usr/lib/postgresql/15/bin/";
constexpr uid_t kOwner = 65534;

}  // namespace

HostResult PgServer::as_owner(const std::vector<std::string> &argv, int secs) const {
  std::vector<std::string> a = {"timeout", "-s", "KILL", std::to_string(secs)};
  // Only root can change uid, so other users run the command as themselves. timeout stays
  // outermost and keeps its uid, so that it can still kill the command after the switch.
  if (geteuid() == 0)
    a.insert(a.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  a.insert(a.end(), argv.begin(), argv.end());
  return host_run(a, {dir_.path(), {}});
}

PgServer::PgServer() : dir_("ssinv-pg") {
  data_ = dir_ / "data";
  sock_ = dir_.path();
  log_ = dir_ / "server.log";
  // initdb, the server and its log write here as uid 65534, so the folder changes hands before the
  // first of them runs.
  if (geteuid() == 0 && chown(dir_.path().c_str(), kOwner, kOwner) != 0) {
    why_ = "cannot hand the folder to uid 65534";
    return;
  }
  if (access((std::string(kBin) + "initdb").c_str(), X_OK) != 0) {
    why_ = std::string(kBin) + "initdb: missing (scripts/setup.sh installs postgresql-15)";
    return;
  }
  HostResult r = as_owner({std::string(kBin) + "initdb", "-D", data_, "-A", "trust", "-U", "ssinv",
                           "-E", "UTF8", "--no-locale", "--no-sync"},
                          120);
  if (r.status != 0) {
    why_ = "initdb: " + r.out + r.err;
    return;
  }
  if (!start()) why_ = "the server did not start: " + tio::read_file(log_);
}

bool PgServer::start() {
  // No TCP at all; the socket in the test's folder; small, since several
  // tests run their servers at once.
  const std::string opts = "-c listen_addresses= -k " + sock_ +
                           " -c fsync=off -c shared_buffers=16MB -c max_connections=40"
                           " -c log_min_messages=warning";
  HostResult r = as_owner({std::string(kBin) + "pg_ctl", "-D", data_, "-l", log_, "-w", "-t", "60",
                           "-o", opts, "start"},
                          90);
  running_ = r.status == 0;
  return running_;
}

bool PgServer::crash() {
  HostResult r = as_owner(
      {std::string(kBin) + "pg_ctl", "-D", data_, "-m", "immediate", "-w", "-t", "60", "stop"}, 90);
  // A failed stop leaves running_ true, so that the destructor tries again.
  running_ = r.status != 0;
  return r.status == 0;
}

PgServer::~PgServer() {
  if (running_)
    as_owner({std::string(kBin) + "pg_ctl", "-D", data_, "-m", "fast", "-w", "-t", "60", "stop"},
             90);
}

std::string PgServer::conninfo(const std::string &db, const std::string &user) const {
  return "host=" + sock_ + " dbname=" + db + " user=" + user;
}

HostResult PgServer::psql(const std::string &sql, const std::string &db,
                          const std::string &user) const {
  return host_run({"timeout", "-s", "KILL", "120", std::string(kBin) + "psql", "-X", "-At", "-v",
                   "ON_ERROR_STOP=1", "-d", conninfo(db, user), "-c", sql});
}

std::string PgServer::query(const std::string &sql, const std::string &db) const {
  HostResult r = psql(sql, db);
  if (r.status != 0) {
    ADD_FAILURE() << sql << ": " << r.err;
    return "";
  }
  // One value prints as "42\n" and returns as "42"; line ends between rows stay.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}
