#pragma once

namespace geotally {

// Asks for the cache line holding address ahead of its use. Called for each
// item of a group before any item is used, so that the group's cache misses
// overlap instead of following one another: the way to search a table far
// larger than the cache for many keys at once.
inline void prefetch(const void* address) { __builtin_prefetch(address); }

}  // namespace geotally
