#pragma once

namespace geotally {

// Whether the process's address space is limited (ulimit -v). Such a
// process reserves just what it needs: room to grow into would count
// against the limit.
bool addressSpaceLimited();

// Under such a limit, makes the threads started from now on and the
// allocator take less address space: by default each thread reserves 8 MiB
// of stack and the allocator 64 MiB for each thread that allocates, so on a
// machine with many CPUs the threads alone would use up a limit of a few
// hundred MiB. Call before any thread starts; does nothing without a limit.
void fitAddressSpaceLimit();

}  // namespace geotally
