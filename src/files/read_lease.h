// A read lease on a file opened for reading: the kernel's word on whether
// another process has it open for writing, and, once held, that one opens
// it for writing or truncates it (by any of its names).
#pragma once

#include <string>

enum class LeaseTaken {
  Held,            // no writer had it open; a writer now breaks the lease
  OpenForWriting,  // another process has it open for writing
  Unusable,        // no lease here; *why says why
};

// Takes a read lease on fd, a regular file opened read-only. Where the
// kernel does not decide leases itself (a network or user-space file
// system), a refusal says nothing of writers, so none is tried.
LeaseTaken takeReadLease(int fd, std::string* why);
// The same for a file known to lie on a file system of fsType (statfs's
// f_type), where that was looked up once for many files.
LeaseTaken takeReadLease(int fd, long fsType, std::string* why);

// Whether a lease taken on fd was broken: a writer is waiting for it.
bool leaseBroken(int fd);

// Lets the lease go, so that a writer held back by it goes on at once.
void releaseLease(int fd);

// For tests: every lease is refused with err (0: none is).
void refuseReadLeasesForTesting(int err);
