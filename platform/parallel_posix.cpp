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
}  // namespace

void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context) {
  if (parts > kPartsMax) parts = kPartsMax;
  PartCall calls[kPartsMax];
  pthread_t threads[kPartsMax];
  bool started[kPartsMax] = {};
  for (std::size_t part = 1; part < parts; ++part) {
    calls[part] = PartCall{task, context, part};
    started[part] = StartThread(&threads[part], RunPart, &calls[part]);
  }
  if (parts > 0) task(context, 0);
  for (std::size_t part = 1; part < parts; ++part) {
    if (started[part]) ::pthread_join(threads[part], nullptr);
    else task(context, part);
  }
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
