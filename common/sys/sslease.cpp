/*
** sslease.cpp: read leases and the owner their breaks are told to
** (sslease.h). The stand-in of the first thread waits on a condition until
** its object ends; it starts with every signal blocked, so that it takes
** none of the host's.
*/
#include "common/sys/sslease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <new>
#include <mutex>

#include "common/sys/sssys.h"

struct ss_lease_owner::parked {
  std::mutex mu;
  std::condition_variable cv;
  pid_t tid = 0;
  bool stop = false;
  pthread_t thread;
};

namespace {

void *park(void *arg) {
  auto *p = static_cast<ss_lease_owner::parked *>(arg);
  std::unique_lock<std::mutex> g(p->mu);
  p->tid = gettid();
  p->cv.notify_all();
  p->cv.wait(g, [&] { return p->stop; });
  return nullptr;
}

void *as_arg(intptr_t v) { return reinterpret_cast<void *>(v); }

}  // namespace

ss_lease_owner::~ss_lease_owner() {
  if (park_ == nullptr) return;
  {
    std::lock_guard<std::mutex> g(park_->mu);
    park_->stop = true;
  }
  park_->cv.notify_all();
  pthread_join(park_->thread, nullptr);
  delete park_;
}

pid_t ss_lease_owner::id() {
  /* Asked once for the making thread, which reads the most. */
  const bool maker = pthread_equal(pthread_self(), made_on_) != 0;
  if (maker && made_id_ >= 0) return made_id_;
  pid_t self = gettid();
  if (self != getpid()) return maker ? made_id_ = self : self;
  if (!maker) return 0;  // the first thread only names its own stand-in
  made_id_ = 0;
  auto *p = new (std::nothrow) parked;
  if (p == nullptr) return 0;
  pthread_attr_t attr;
  sigset_t all;
  sigfillset(&all);
  bool made = pthread_attr_init(&attr) == 0;
  if (made) {
    made = pthread_attr_setsigmask_np(&attr, &all) == 0 &&
           pthread_create(&p->thread, &attr, park, p) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!made) {
    delete p;
    return 0;
  }
  std::unique_lock<std::mutex> g(p->mu);
  p->cv.wait(g, [&] { return p->tid != 0; });
  park_ = p;
  return made_id_ = p->tid;
}

ss_lease ss_lease_take(int fd, ss_lease_owner &owner) {
  struct f_owner_ex ex = {F_OWNER_PGRP, owner.id()};
  if (ex.pid == 0 || ss_sys.fcntl(fd, F_SETOWN_EX, &ex) != 0)
    return ss_lease::none;
  if (ss_sys.fcntl(fd, F_SETLEASE, as_arg(F_RDLCK)) == 0)
    return ss_lease::held;
  return errno == EAGAIN ? ss_lease::lost : ss_lease::none;
}

ss_lease ss_lease_check(int fd) {
  if (ss_sys.fcntl(fd, F_GETLEASE, nullptr) == F_RDLCK) return ss_lease::held;
  ss_sys.fcntl(fd, F_SETLEASE, as_arg(F_UNLCK));
  return ss_lease::lost;
}
