#include "multireader/fault_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace geotally {
namespace {

// One guarded mapping. The handler may read a slot while another thread
// fills or empties it, so a slot is written as a sequence lock: its version
// is odd while it changes, and a reader that sees the version change under
// it, or odd, passes the slot by. That is safe to pass by: the mapping a
// fault lies in is being read by the faulting thread, so it was guarded
// before and stays guarded until after.
struct Slot {
  std::atomic<bool> taken = false;
  std::atomic<unsigned> version = 0;
  std::atomic<std::uintptr_t> begin = 0;
  std::atomic<std::uintptr_t> end = 0;
  std::atomic<std::atomic<bool>*> cut = nullptr;
};

// A window of the pipeline's blocks is a few mappings of each file being
// read; this leaves room for many more.
constexpr std::size_t kSlots = 64;
std::array<Slot, kSlots> slots;

struct sigaction previousAction;
std::uintptr_t pageBytes = 4096;

void writeSlot(Slot& slot, std::uintptr_t begin, std::uintptr_t end, std::atomic<bool>* cut) {
  slot.version.fetch_add(1);
  slot.begin = begin;
  slot.end = end;
  slot.cut = cut;
  slot.version.fetch_add(1);
}

// The guarded mapping that address lies in: its end, and its flag.
bool findGuarded(std::uintptr_t address, std::uintptr_t& end, std::atomic<bool>*& cut) {
  for (Slot& slot : slots) {
    const unsigned before = slot.version.load();
    if ((before & 1) != 0) continue;
    const std::uintptr_t begin = slot.begin;
    end = slot.end;
    cut = slot.cut;
    if (slot.version.load() != before) continue;
    if (cut != nullptr && address >= begin && address < end) return true;
  }
  return false;
}

// What SIGBUS did before: its handler runs, or else the default action
// ends the process, for a fault as the faulting read runs again after the
// return, for a signal sent as it is raised again (delivered after the
// return, the signal being blocked in its handler).
void passOn(int signal, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

// mmap(2) is not on POSIX's list of functions safe in a signal handler, but
// on Linux it is the system call itself: glibc's wrapper takes no lock and
// touches no state of its own beyond errno, which is kept. Mapping zero pages
// over a range of our own, with MAP_FIXED, replaces it in one step, so the
// faulting read, run again, finds memory there.
void onBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  std::uintptr_t end = 0;
  std::atomic<bool>* cut = nullptr;
  if (info->si_code > 0 && findGuarded(address, end, cut)) {
    const std::uintptr_t page = address & ~(pageBytes - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      cut->store(true);
      errno = savedErrno;
      return;
    }
  }
  passOn(signal, info, context);
  errno = savedErrno;
}

void installHandler() {
  pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousAction);
}

}  // namespace

std::optional<FaultGuard> FaultGuard::guard(char* begin, std::size_t length,
                                            std::atomic<bool>& cut) {
  static std::once_flag installed;
  std::call_once(installed, installHandler);
  for (std::size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    writeSlot(slots[i], start, start + length, &cut);
    return FaultGuard(i);
  }
  return std::nullopt;
}

FaultGuard::~FaultGuard() {
  if (slot_ == kNone) return;
  writeSlot(slots[slot_], 0, 0, nullptr);
  slots[slot_].taken = false;
}

}  // namespace geotally
