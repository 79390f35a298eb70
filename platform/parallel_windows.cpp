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
}  // namespace

// The console's Ctrl-C handler runs on a thread of its own anyway: these
// threads need nothing blocked.
void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context) {
  if (parts > kPartsMax) parts = kPartsMax;
  PartCall calls[kPartsMax];
  HANDLE threads[kPartsMax] = {};
  for (std::size_t part = 1; part < parts; ++part) {
    calls[part] = PartCall{task, context, part};
    threads[part] = StartThread(RunPart, &calls[part]);
  }
  if (parts > 0) task(context, 0);
  for (std::size_t part = 1; part < parts; ++part) {
    if (threads[part] != nullptr) {
      WaitForSingleObject(threads[part], INFINITE);
      CloseHandle(threads[part]);
    } else {
      task(context, part);
    }
  }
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
