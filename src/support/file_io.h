#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace geotally {

// The system calls that move bytes to and from a descriptor, each retried
// when a signal interrupts it and, but for readOnce, repeated until the
// bytes asked for are moved. They fail with the errno of the call that failed, for the caller
// to name the file in its own message.
using SystemResult = std::expected<std::size_t, int>;
using SystemStatus = std::expected<void, int>;

// Reads into buffer until it is full or the file ends: how many bytes.
SystemResult readFully(int fd, std::span<char> buffer);

// The same from offset on, through readAt (pread, or a stand-in that tests
// make fail); the descriptor's own position stays where it is.
using PositionalRead = ssize_t (*)(int fd, void* buffer, std::size_t count, off_t offset);
SystemResult readFullyAt(int fd, std::uint64_t offset, std::span<char> buffer,
                         PositionalRead readAt);

// One read of up to buffer.size() bytes, repeated only when a signal
// interrupts it: how many bytes came, 0 only at the end. A short read is an
// answer, not an error, so a pipe gives what it holds without waiting for
// more.
SystemResult readOnce(int fd, std::span<char> buffer);
// The same from offset on, through readAt, leaving the descriptor's own
// position where it is.
SystemResult readOnceAt(int fd, std::uint64_t offset, std::span<char> buffer,
                        PositionalRead readAt);

// Writes all of bytes, after as many short writes as it takes.
SystemStatus writeAll(int fd, std::string_view bytes);
// Writes all of parts in order, in as few calls as the system allows; parts
// is used up on the way.
SystemStatus writeAll(int fd, std::span<iovec> parts);

}  // namespace geotally
