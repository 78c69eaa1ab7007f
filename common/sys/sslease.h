/*
** sslease.h: read leases on the files read for their checksums. While a
** read lease is held nobody has the file open for writing or mapped
** shared-writable (the kernel refuses the lease then), and whoever opens
** it to write or truncates it waits until the lease is given back, so the
** bytes read under it are all of one version. After every block the
** reader asks whether a writer waits and then gives the lease back at
** once: a writer waits for one block at most, never the kernel's
** lease-break-time.
**
** The kernel tells a lease's break to the owner of the file description
** (SIGIO, or the signal F_SETSIG names). Signal dispositions are the
** host's, so the owner named is one that receives nothing: the process
** group whose id is that of a thread of this process other than its
** first. A process group takes the id of the process that makes it, and a
** thread other than a process's first is never one (its id is no
** process's), so that group has no member now or later and the kernel
** finds no one to signal. The owner is named before the lease is taken;
** taking one keeps an owner already named. A thread other than the first
** names itself; the first names a thread an ss_lease_owner starts for the
** purpose, which does nothing and blocks every signal. Internal.
*/
#ifndef SSINV_SSLEASE_H
#define SSINV_SSLEASE_H

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

/* held: taken, no writer waits. lost: refused (the file is open for
** writing or mapped shared-writable) or broken (someone opened it to
** write); its bytes cannot be vouched for. none: not to be had otherwise
** (another user's file without CAP_LEASE, a file system without leases):
** the file is read as it is. */
enum class ss_lease : uint8_t { none, held, lost };

/* The owner the leases taken on one thread name; the first thread's
** stand-in starts at its first lease and ends with the object. Used from
** any thread at once; made and destroyed on one. */
class ss_lease_owner {
 public:
  ss_lease_owner() : made_on_(pthread_self()) {}
  ~ss_lease_owner();
  ss_lease_owner(const ss_lease_owner &) = delete;
  ss_lease_owner &operator=(const ss_lease_owner &) = delete;
  /* The id of the group to name for leases taken on the calling thread;
  ** 0 when there is none (the stand-in could not be started). */
  pid_t id();
  struct parked;

 private:
  pthread_t made_on_;
  pid_t made_id_ = -1; /* what the making thread names, once asked */
  parked *park_ = nullptr;
};

/* Takes a read lease on fd, open for reading a regular file. */
ss_lease ss_lease_take(int fd, ss_lease_owner &owner);
/* After a block read under a held lease: held while no writer waits, else
** lost, the lease then given back. */
ss_lease ss_lease_check(int fd);

#endif
