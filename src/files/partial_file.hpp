// A transfer's partial file and the record of the file whose first bytes it
// holds (files/partial_record.hpp): made together, and read together to decide
// whether a transfer may add to it. Saves, LAN uploads and relay pulls all make
// and judge their partials here.
//
// The rule for bytes without a record (a partial begun before records were
// kept, or a save of a file whose size no answer stated): their file's size is
// unknown, so no transfer adds to them; the next transfer starts the partial
// over, and a resume offers offset 0.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "files/partial_record.hpp"

namespace palomir {

inline constexpr const char* kPartialCreateFailed = "创建临时文件失败：";

// Where a partial file and its record lie: names in a folder held as a
// descriptor (inside a shared folder), or paths when `dir` is AT_FDCWD.
struct PartialAt {
  int dir = AT_FDCWD;
  std::string partial;
  std::string record;
};

// The partial file's length; 0 when there is none, or anything but a regular
// file stands under its name.
std::uint64_t partial_length(const PartialAt& at);

// The bytes a transfer may continue from: the partial's length while its
// record names the size of their file, else 0 (the rule above).
std::uint64_t resumable_length(const PartialAt& at);

// Whether bytes of a file of `stated` bytes (nothing: a size the transfer does
// not know) may follow the partial's resumable bytes: always when there are
// none, else only when the record names the same size.
bool same_total(const PartialAt& at, std::optional<std::uint64_t> stated);

// "续传的文件大小与已保存部分不符：接收端为 <recorded> 字节，本次为 <stated> 字节。"
std::string resume_total_differs_text(std::uint64_t recorded, std::uint64_t stated);

// same_total for an upload, whose resume always states its total: refused with
// resume_total_differs_text when the record names another.
Status check_resumed_total(const PartialAt& at, std::uint64_t stated);

// Makes the partial anew, for a file of `total` bytes (nothing: unknown, and
// then no record, so the partial is never resumed). Whatever stood under the
// partial's name is removed first, so the bytes never go into a file someone
// else placed there; then the record is written, before the partial exists,
// so no moment shows a partial without its record or beside the record of
// another file; then the partial is created (O_EXCL, never through a link,
// O_NONBLOCK so that a FIFO cannot hang the open, only ever a regular file).
// Fails with kPartialCreateFailed and the cause, and then leaves neither the
// partial nor any record behind, an older record standing alone included.
Result<unique_fd> make_partial(const PartialAt& at, std::optional<std::uint64_t> total, PartialKind kind);

// The partial opened to add to what it holds: never through a link, only ever
// a regular file. Fails with kPartialCreateFailed and the cause.
Result<unique_fd> open_partial_to_append(const PartialAt& at);

}  // namespace palomir
