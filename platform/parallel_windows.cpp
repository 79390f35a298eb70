// Windows side of working side by side: Win32 threads.
#include <new>

#include "platform/parallel.h"
#include "platform/parallel_os.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {
// With the small stack, as on POSIX; nullptr when the system gives none.
HANDLE StartThread(LPTHREAD_START_ROUTINE run, void* argument) {
  return CreateThread(nullptr, kPartStack, run, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

DWORD WINAPI RunPart(LPVOID call) {
  auto* part = static_cast<PartCall*>(call);
  part->Task(part->Context, part->Part);
  return 0;
}

// Each part on a thread started for it: for a call made while the kept
// threads are busy (from another thread, or from inside a part).
void RunOnNewThreads(std::size_t parts, void (*task)(void*, std::size_t), void* context) {
  PartCall calls[kPartsMax];
  HANDLE threads[kPartsMax] = {};
  for (std::size_t part = 1; part < parts; ++part) {
    calls[part] = PartCall{task, context, part};
    threads[part] = StartThread(RunPart, &calls[part]);
  }
  task(context, 0);
  for (std::size_t part = 1; part < parts; ++part) {
    if (threads[part] != nullptr) {
      WaitForSingleObject(threads[part], INFINITE);
      CloseHandle(threads[part]);
    } else {
      task(context, part);
    }
  }
}

// The threads kept for the run, as on POSIX: started as the first call
// that needs them comes, worker w making part w of each call that has one;
// Use is held for the whole of a call.
struct Pool {
  SRWLOCK Use = SRWLOCK_INIT;
  SRWLOCK Lock = SRWLOCK_INIT;
  CONDITION_VARIABLE Handed = CONDITION_VARIABLE_INIT;    // a new call
  CONDITION_VARIABLE Returned = CONDITION_VARIABLE_INIT;  // its last part has returned
  std::size_t Workers = 0;  // workers 1 to Workers run
  unsigned long long Call = 0;  // counts the calls handed
  void (*Task)(void*, std::size_t) = nullptr;
  void* Context = nullptr;
  std::size_t Parts = 0;
  std::size_t Left = 0;  // parts handed to workers and not yet returned
  unsigned long long StartedAt[kPartsMax] = {};  // worker w's first call is the one after this
};
Pool pool_;

DWORD WINAPI RunWorker(LPVOID argument) {
  const auto worker = reinterpret_cast<std::size_t>(argument);
  AcquireSRWLockExclusive(&pool_.Lock);
  unsigned long long seen = pool_.StartedAt[worker];
  for (;;) {
    while (pool_.Call == seen) SleepConditionVariableSRW(&pool_.Handed, &pool_.Lock, INFINITE, 0);
    seen = pool_.Call;
    if (worker >= pool_.Parts) continue;
    void (*task)(void*, std::size_t) = pool_.Task;
    void* context = pool_.Context;
    ReleaseSRWLockExclusive(&pool_.Lock);
    task(context, worker);
    AcquireSRWLockExclusive(&pool_.Lock);
    if (--pool_.Left == 0) WakeConditionVariable(&pool_.Returned);
  }
}
}  // namespace

// The console's Ctrl-C handler runs on a thread of its own anyway: these
// threads need nothing blocked.
void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context) {
  if (parts > kPartsMax) parts = kPartsMax;
  if (parts <= 1) {
    if (parts == 1) task(context, 0);
    return;
  }
  if (!TryAcquireSRWLockExclusive(&pool_.Use)) return RunOnNewThreads(parts, task, context);
  // A worker started now makes its part of the next call, whenever it
  // first looks.
  while (pool_.Workers + 1 < parts) {
    pool_.StartedAt[pool_.Workers + 1] = pool_.Call;
    HANDLE thread = StartThread(RunWorker, reinterpret_cast<void*>(pool_.Workers + 1));
    if (thread == nullptr) break;
    CloseHandle(thread);
    ++pool_.Workers;
  }
  const std::size_t handed = parts - 1 < pool_.Workers ? parts - 1 : pool_.Workers;
  AcquireSRWLockExclusive(&pool_.Lock);
  pool_.Task = task;
  pool_.Context = context;
  pool_.Parts = handed + 1;
  pool_.Left = handed;
  ++pool_.Call;
  WakeAllConditionVariable(&pool_.Handed);
  ReleaseSRWLockExclusive(&pool_.Lock);
  task(context, 0);
  // The parts no thread was started for.
  for (std::size_t part = handed + 1; part < parts; ++part) task(context, part);
  AcquireSRWLockExclusive(&pool_.Lock);
  while (pool_.Left != 0) SleepConditionVariableSRW(&pool_.Returned, &pool_.Lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&pool_.Lock);
  ReleaseSRWLockExclusive(&pool_.Use);
}

struct Helper {
  HANDLE Thread = nullptr;
  HANDLE Handed = nullptr;    // set when a task (or the stop) is handed
  HANDLE Returned = nullptr;  // set when the task has returned
  void (*Task)(void*) = nullptr;
  void* Context = nullptr;
  bool Stopping = false;
};

namespace {
DWORD WINAPI RunHelper(LPVOID argument) {
  auto* helper = static_cast<Helper*>(argument);
  for (;;) {
    WaitForSingleObject(helper->Handed, INFINITE);
    if (helper->Stopping) return 0;
    helper->Task(helper->Context);
    SetEvent(helper->Returned);
  }
}

void FreeHelper(Helper* helper) {
  if (helper->Handed != nullptr) CloseHandle(helper->Handed);
  if (helper->Returned != nullptr) CloseHandle(helper->Returned);
  delete helper;
}
}  // namespace

Helper* StartHelper() {
  auto* helper = new (std::nothrow) Helper();
  if (helper == nullptr) return nullptr;
  helper->Handed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  helper->Returned = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (helper->Handed != nullptr && helper->Returned != nullptr)
    helper->Thread = StartThread(RunHelper, helper);
  if (helper->Thread != nullptr) return helper;
  FreeHelper(helper);
  return nullptr;
}

void HelperRun(Helper* helper, void (*task)(void*), void* context) {
  helper->Task = task;
  helper->Context = context;
  SetEvent(helper->Handed);
}

void HelperWait(Helper* helper) { WaitForSingleObject(helper->Returned, INFINITE); }

void StopHelper(Helper* helper) {
  if (helper == nullptr) return;
  helper->Stopping = true;
  SetEvent(helper->Handed);
  WaitForSingleObject(helper->Thread, INFINITE);
  CloseHandle(helper->Thread);
  FreeHelper(helper);
}

std::size_t ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace qdx
