/*
** worker_pool.cpp: the worker threads of one walk (worker_pool.h). The queues,
** the count of sleeping workers and quit are kept under mu; the length of
** both and the counts of those spinning and waiting are also atomic, so that
** spinning needs no lock. Order: the run's worker count, spinning, the worker's
** loop, start and stop, the submitting side.
*/
#include "software/ssGen/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"

namespace {

constexpr size_t kStack = 256 * 1024;
constexpr int kWakeBatch = 4; /* jobs queued past those spinning */

struct job {
  wpool_fn fn;
  void *arg;
};

struct start_arg {
  wpool *p;
  unsigned char *buf;
};

}  // namespace

struct wpool {
  int n = 0;
  unsigned char *bufs = nullptr;
  pthread_t th[WPOOL_MAX];
  start_arg args[WPOOL_MAX];
  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  job queue[WPOOL_QUEUE];
  int q_first = 0, sleepers = 0;
  /* Jobs taken first (wpool_submit_soon); q_len counts both queues. */
  job soon[WPOOL_QUEUE];
  int s_first = 0, s_len = 0;
  int q_plain = 0; /* of queue */
  std::atomic<int> q_len{0}, spinning{0};
  std::atomic<bool> quit{false}, waiting{false};
  bool spin = true; /* set before the workers start */
};

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/* Until pred holds or about 50 microseconds have passed; at once when
** spinning only keeps the thread waited for off its CPU. */
template <class Pred>
bool spin_until(const wpool &p, Pred pred) {
  constexpr int kSpins = 2048;
  for (int i = 0; p.spin && i < kSpins; i++) {
    if (pred()) return true;
    cpu_relax();
  }
  return pred();
}

/* The next job; fn is null to quit. */
job take(wpool &p) {
  p.spinning++;
  spin_until(p, [&] {
    return p.q_len.load(std::memory_order_relaxed) > 0 || p.quit.load();
  });
  p.spinning--;
  std::unique_lock<std::mutex> lk(p.mu);
  while (!p.quit.load() && p.q_len.load() == 0) {
    p.sleepers++;
    p.work_cv.wait(lk);
    p.sleepers--;
  }
  if (p.quit.load()) return job{nullptr, nullptr};
  if (p.s_len > 0) {
    job j = p.soon[p.s_first];
    p.s_first = (p.s_first + 1) % WPOOL_QUEUE;
    p.s_len--;
    p.q_len--;
    return j;
  }
  job j = p.queue[p.q_first];
  p.q_first = (p.q_first + 1) % WPOOL_QUEUE;
  p.q_plain--;
  p.q_len--;
  return j;
}

void *main_loop(void *a) {
  wpool &p = *static_cast<start_arg *>(a)->p;
  unsigned char *buf = static_cast<start_arg *>(a)->buf;
  for (job j; (j = take(p)).fn != nullptr;) {
    j.fn(j.arg, buf);
    /* Against the waiter's store of waiting and load of what it waits for. */
    if (p.waiting.load()) {
      std::lock_guard<std::mutex> lk(p.mu);
      p.done_cv.notify_one();
    }
  }
  return nullptr;
}

bool spawn(wpool &p, int i) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kStack);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  p.args[i] = start_arg{&p, p.bufs + static_cast<size_t>(i) * WPOOL_BUF};
  bool ok = ss_sys.thread_create(&p.th[i], &attr, main_loop, &p.args[i]) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return ok;
}

void stop(wpool &p) {
  {
    std::lock_guard<std::mutex> lk(p.mu);
    p.quit.store(true);
  }
  p.work_cv.notify_all();
  for (int i = 0; i < p.n; i++) pthread_join(p.th[i], nullptr);
  p.n = 0;
}

/* The CPUs this process may run on now (taskset, cgroups' cpuset). */
int usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(std::min<long>(n, 1 << 16)) : 1;
}

/* A sleeper for each job queued that no spinning worker takes. */
void wake_for_queue(wpool &p) {
  bool wake;
  {
    std::lock_guard<std::mutex> lk(p.mu);
    wake = p.sleepers > 0 && p.q_len.load() > p.spinning.load();
  }
  if (wake) p.work_cv.notify_all();
}

}  // namespace

wpool *wpool_open(ssinv_run_context &run, unsigned want_n) {
  int want = static_cast<int>(std::min<unsigned>(want_n, WPOOL_MAX));
  // Each walk of the run asks again: the count is of one walk's threads.
  const uint64_t capped = want_n - static_cast<unsigned>(want);
  if (ssgen_stat_get(run, SSGEN_ST_WORKERS_CAPPED) < capped)
    ssgen_stat_set(run, SSGEN_ST_WORKERS_CAPPED, capped);
  if (want == 0) return nullptr;
  void *mem = ss_sys.malloc(sizeof(wpool));
  wpool *p = mem ? new (mem) wpool : nullptr;
  // The walk's thread is one of those that would take turns.
  if (p != nullptr) p->spin = want + 1 <= usable_cpus();
  if (p != nullptr)
    p->bufs = static_cast<unsigned char *>(
        ss_sys.malloc(static_cast<size_t>(want) * WPOOL_BUF));
  while (p != nullptr && p->bufs != nullptr && p->n < want && spawn(*p, p->n))
    p->n++;
  int got = p != nullptr ? p->n : 0;
  ssgen_stat_add(run, SSGEN_ST_WORKERS_FAILED,
                 static_cast<uint64_t>(want - got));
  if (ssgen_stat_get(run, SSGEN_ST_WORKERS) < static_cast<uint64_t>(got))
    ssgen_stat_set(run, SSGEN_ST_WORKERS, static_cast<uint64_t>(got));
  if (got == 0) {
    wpool_close(p);
    return nullptr;
  }
  return p;
}

int wpool_threads(const wpool *p) { return p->n; }

void wpool_close(wpool *p) {
  if (p == nullptr) return;
  stop(*p);
  ss_sys.free(p->bufs);
  p->~wpool();
  ss_sys.free(p);
}

namespace {

/* Into the ring of *first and *len, and a sleeper woken unless those
** spinning will take it. */
bool submit_to(wpool *p, job *ring, const int *first, int *len, wpool_fn fn,
               void *arg) {
  bool wake;
  {
    std::lock_guard<std::mutex> lk(p->mu);
    if (*len == WPOOL_QUEUE) return false;
    ring[(*first + *len) % WPOOL_QUEUE] = job{fn, arg};
    ++*len;
    int all = ++p->q_len;
    wake = p->sleepers > 0 && all > p->spinning.load() + kWakeBatch;
  }
  if (wake) p->work_cv.notify_one();
  return true;
}

}  // namespace

bool wpool_submit(wpool *p, wpool_fn fn, void *arg) {
  return submit_to(p, p->queue, &p->q_first, &p->q_plain, fn, arg);
}

bool wpool_submit_soon(wpool *p, wpool_fn fn, void *arg) {
  return submit_to(p, p->soon, &p->s_first, &p->s_len, fn, arg);
}

void *wpool_take_more(wpool *p, wpool_fn fn) {
  if (p->q_len.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard<std::mutex> lk(p->mu);
  if (p->q_plain == 0 || p->s_len > 0 || p->queue[p->q_first].fn != fn)
    return nullptr;
  void *arg = p->queue[p->q_first].arg;
  p->q_first = (p->q_first + 1) % WPOOL_QUEUE;
  p->q_plain--;
  p->q_len--;
  return arg;
}

void wpool_wait(wpool *p, bool (*ready)(void *), void *arg) {
  if (ready(arg)) return;
  wake_for_queue(*p);  // nobody may be left to take what is queued
  if (spin_until(*p, [&] { return ready(arg); })) return;
  std::unique_lock<std::mutex> lk(p->mu);
  p->waiting.store(true);
  while (!ready(arg)) p->done_cv.wait_for(lk, std::chrono::milliseconds(20));
  p->waiting.store(false);
}
