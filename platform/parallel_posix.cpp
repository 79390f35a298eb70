// POSIX side of working side by side: pthreads.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "platform/parallel.h"
#include "platform/parallel_os.h"

namespace qdx {

namespace {
// Threads begin with Ctrl-C blocked, so that its handler runs on the
// calling thread, whose waits it ends.
bool StartThread(pthread_t* thread, void* (*run)(void*), void* argument) {
  sigset_t interrupt, before;
  ::sigemptyset(&interrupt);
  ::sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  pthread_attr_t attributes;
  bool small = ::pthread_attr_init(&attributes) == 0;
  if (small) ::pthread_attr_setstacksize(&attributes, kPartStack);
  bool started = ::pthread_create(thread, small ? &attributes : nullptr, run, argument) == 0;
  if (small) ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

void* RunPart(void* call) {
  auto* part = static_cast<PartCall*>(call);
  part->Task(part->Context, part->Part);
  return nullptr;
}

// Each part on a thread started for it: for a call made while the kept
// threads are busy (from another thread, or from inside a part).
void RunOnNewThreads(std::size_t parts, void (*task)(void*, std::size_t), void* context) {
  PartCall calls[kPartsMax];
  pthread_t threads[kPartsMax];
  bool started[kPartsMax] = {};
  for (std::size_t part = 1; part < parts; ++part) {
    calls[part] = PartCall{task, context, part};
    started[part] = StartThread(&threads[part], RunPart, &calls[part]);
  }
  task(context, 0);
  for (std::size_t part = 1; part < parts; ++part) {
    if (started[part]) ::pthread_join(threads[part], nullptr);
    else task(context, part);
  }
}

// The threads kept for the run, started as the first call that needs them
// comes: a call wakes them where a new thread for each part would cost
// more than a small part's work. Worker w makes part w of each call that
// has one; Use is held for the whole of a call.
struct Pool {
  pthread_mutex_t Use = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Handed = PTHREAD_COND_INITIALIZER;    // a new call
  pthread_cond_t Returned = PTHREAD_COND_INITIALIZER;  // its last part has returned
  std::size_t Workers = 0;  // workers 1 to Workers run
  unsigned long Call = 0;   // counts the calls handed
  void (*Task)(void*, std::size_t) = nullptr;
  void* Context = nullptr;
  std::size_t Parts = 0;
  std::size_t Left = 0;  // parts handed to workers and not yet returned
  unsigned long StartedAt[kPartsMax] = {};  // worker w's first call is the one after this
};
Pool pool_;

void* RunWorker(void* argument) {
  const auto worker = reinterpret_cast<std::size_t>(argument);
  ::pthread_mutex_lock(&pool_.Lock);
  unsigned long seen = pool_.StartedAt[worker];
  for (;;) {
    while (pool_.Call == seen) ::pthread_cond_wait(&pool_.Handed, &pool_.Lock);
    seen = pool_.Call;
    if (worker >= pool_.Parts) continue;
    void (*task)(void*, std::size_t) = pool_.Task;
    void* context = pool_.Context;
    ::pthread_mutex_unlock(&pool_.Lock);
    task(context, worker);
    ::pthread_mutex_lock(&pool_.Lock);
    if (--pool_.Left == 0) ::pthread_cond_signal(&pool_.Returned);
  }
}
}  // namespace

void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context) {
  if (parts > kPartsMax) parts = kPartsMax;
  if (parts <= 1) {
    if (parts == 1) task(context, 0);
    return;
  }
  if (::pthread_mutex_trylock(&pool_.Use) != 0) return RunOnNewThreads(parts, task, context);
  // A worker started now makes its part of the next call, whenever it
  // first looks.
  while (pool_.Workers + 1 < parts) {
    pthread_t thread;
    pool_.StartedAt[pool_.Workers + 1] = pool_.Call;
    if (!StartThread(&thread, RunWorker, reinterpret_cast<void*>(pool_.Workers + 1))) break;
    ::pthread_detach(thread);
    ++pool_.Workers;
  }
  const std::size_t handed = parts - 1 < pool_.Workers ? parts - 1 : pool_.Workers;
  ::pthread_mutex_lock(&pool_.Lock);
  pool_.Task = task;
  pool_.Context = context;
  pool_.Parts = handed + 1;
  pool_.Left = handed;
  ++pool_.Call;
  ::pthread_cond_broadcast(&pool_.Handed);
  ::pthread_mutex_unlock(&pool_.Lock);
  task(context, 0);
  // The parts no thread was started for.
  for (std::size_t part = handed + 1; part < parts; ++part) task(context, part);
  ::pthread_mutex_lock(&pool_.Lock);
  while (pool_.Left != 0) ::pthread_cond_wait(&pool_.Returned, &pool_.Lock);
  ::pthread_mutex_unlock(&pool_.Lock);
  ::pthread_mutex_unlock(&pool_.Use);
}

struct Helper {
  pthread_t Thread;
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Changed = PTHREAD_COND_INITIALIZER;
  void (*Task)(void*) = nullptr;  // the task handed and not yet returned
  void* Context = nullptr;
  bool Stopping = false;
};

namespace {
void* RunHelper(void* argument) {
  auto* helper = static_cast<Helper*>(argument);
  ::pthread_mutex_lock(&helper->Lock);
  for (;;) {
    while (helper->Task == nullptr && !helper->Stopping) ::pthread_cond_wait(&helper->Changed, &helper->Lock);
    if (helper->Task == nullptr) break;
    ::pthread_mutex_unlock(&helper->Lock);
    helper->Task(helper->Context);
    ::pthread_mutex_lock(&helper->Lock);
    helper->Task = nullptr;
    ::pthread_cond_broadcast(&helper->Changed);
  }
  ::pthread_mutex_unlock(&helper->Lock);
  return nullptr;
}
}  // namespace

Helper* StartHelper() {
  auto* helper = new (std::nothrow) Helper();
  if (helper != nullptr && !StartThread(&helper->Thread, RunHelper, helper)) {
    delete helper;
    helper = nullptr;
  }
  return helper;
}

void HelperRun(Helper* helper, void (*task)(void*), void* context) {
  ::pthread_mutex_lock(&helper->Lock);
  helper->Task = task;
  helper->Context = context;
  ::pthread_cond_broadcast(&helper->Changed);
  ::pthread_mutex_unlock(&helper->Lock);
}

void HelperWait(Helper* helper) {
  ::pthread_mutex_lock(&helper->Lock);
  while (helper->Task != nullptr) ::pthread_cond_wait(&helper->Changed, &helper->Lock);
  ::pthread_mutex_unlock(&helper->Lock);
}

void StopHelper(Helper* helper) {
  if (helper == nullptr) return;
  ::pthread_mutex_lock(&helper->Lock);
  helper->Stopping = true;
  ::pthread_cond_broadcast(&helper->Changed);
  ::pthread_mutex_unlock(&helper->Lock);
  ::pthread_join(helper->Thread, nullptr);
  ::pthread_mutex_destroy(&helper->Lock);
  ::pthread_cond_destroy(&helper->Changed);
  delete helper;
}

std::size_t ProcessorCount() {
#if defined(__linux__)
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof(cpus), &cpus) == 0) return static_cast<std::size_t>(CPU_COUNT(&cpus));
#endif
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}


}  // namespace qdx
