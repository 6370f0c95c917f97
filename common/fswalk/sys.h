// The few system calls the directory walker makes, with EINTR retried and
// failures returned as errno values instead of -1: std::expected<T, int>
// carries the errno where a call yields a value; a descriptor or byte count
// is -errno on failure, as the walker passes those on.
//
// Nothing here takes a path longer than one entry name: every call names an
// entry relative to an open directory descriptor, so trees deeper than
// PATH_MAX can be walked. Non-directories are never opened. All functions are
// thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "common/fswalk/dir_node.h"

namespace fswalk::sys {

// Opens the directory name inside dirfd (AT_FDCWD for the working directory)
// without following a symbolic link. Returns the descriptor, or -errno.
int OpenDir(int dirfd, const char* name);

// What fstat-like calls tell about an open directory.
struct DirInfo {
  DirId id;
  // Set when the directory may be the root of a mount: always set when the
  // kernel cannot tell. Only a mount root can repeat an ancestor.
  bool maybe_mount_root = true;
};
// The identity of the directory open as fd, or an errno value.
std::expected<DirInfo, int> StatDir(int fd);

// lstat of the entry name inside dirfd, or an errno value.
std::expected<struct stat, int> LstatAt(int dirfd, const char* name);

// Reads raw directory entries (struct dirent64 records) into buffer, which
// must be 8-byte aligned. Returns the byte count (0 at the end), or -errno.
ssize_t ReadEntries(int fd, char* buffer, size_t size);

// Moves a directory's read position to a cookie taken from a d_off field.
// Returns 0 or an errno value.
int SeekDir(int fd, uint64_t cookie);

// A second, independent open of the directory fd ("." inside it), or -errno.
// Unlike dup() the two share no open file, whose reference count every call
// through a descriptor would otherwise bounce between the threads' cores.
int ReopenDir(int fd);

void Close(int fd);

// The whole content of a small file that has no size to ask for (a /proc
// file), or an errno value.
std::expected<std::string, int> ReadProcFile(const char* path);

// The path of the directory open as fd, as the kernel spells it (from
// /proc/self/fd); empty when it cannot be told.
std::string DescriptorPath(int fd);

// How many descriptors the process may still open, leaving reserve free for
// the rest of the program; at least 0.
int SpareDescriptors(int reserve);

}  // namespace fswalk::sys
