#pragma once
// Checks the ONNX Runtime library before it is loaded. dlopen maps the
// library's segments as the file describes them; a file cut short (a partial
// copy, a damaged disk) leaves pages beyond its end, and the first touch of
// one kills the whole process with SIGBUS. So the file is read first:
// - it must be a non-empty 64-bit ELF shared object for this machine whose
//   program and section tables and every loaded segment lie inside the file;
// - when a record "PATH.sha256" lies beside it (scripts/setup writes one:
//   "HEX SIZE", the SHA-256 in lower-case hex and the size in bytes), the
//   file must have that size and that SHA-256.
// Fails with a text that names the path and what is wrong. A bare name (the
// loader's search) and a file that cannot be opened pass, for dlopen to judge.
#include <string>

#include "util/result.h"

namespace ondara {

Result<void> check_shared_library(const std::string& path);

// The record beside `path`.
std::string shared_library_record_path(const std::string& path);

}  // namespace ondara
