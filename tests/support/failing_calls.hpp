// Failures of file system calls that the test machine's own file systems never
// give: a close that reports a write the file system lost (NFS reports those
// only on close), and no unnamed files (O_TMPFILE, which vfat and some network
// file systems lack). The calls are replaced for the whole test program that
// uses this file by ones that go straight to the kernel unless a failure is
// armed for the moment.
#pragma once

namespace palomir::test {

// While it lives, close() of `fd` closes it and then fails with `err`.
class FailingClose {
 public:
  FailingClose(int fd, int err);
  ~FailingClose();
  FailingClose(const FailingClose&) = delete;
  FailingClose& operator=(const FailingClose&) = delete;
  // Whether the armed close was called.
  bool happened() const;
};

// While it lives, openat() with O_TMPFILE fails with `err`, as on a file
// system without unnamed files.
class NoUnnamedFiles {
 public:
  explicit NoUnnamedFiles(int err);
  ~NoUnnamedFiles();
  NoUnnamedFiles(const NoUnnamedFiles&) = delete;
  NoUnnamedFiles& operator=(const NoUnnamedFiles&) = delete;
};

}  // namespace palomir::test
