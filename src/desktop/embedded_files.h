#pragma once
// The web interface's files, compressed with Brotli at build time into a table
// sorted by path. A request is answered only by an exact path match: nothing
// is ever read from the file system on behalf of a request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara {

struct EmbeddedFile {
  const char* path;  // absolute, e.g. "/index.html"
  const unsigned char* brotli;
  size_t brotli_size;
  size_t size;  // decompressed
};

// `files` sorted by path in byte order, no duplicates.
struct EmbeddedTable {
  const EmbeddedFile* files;
  size_t count;
};

// The file with exactly this path; the query and fragment of a request path
// must already be cut off by the caller.
const EmbeddedFile* find_embedded_file(const EmbeddedTable& table, std::string_view path);

// The request path of a URI path: "/" means "/index.html"; a query or
// fragment is dropped. No decoding, no normalisation: "/a/../b" stays as it is
// and matches nothing.
std::string embedded_request_path(std::string_view uri_path);

Result<std::string> decompress_embedded_file(const EmbeddedFile& file);

// The content type sent for a path, from its extension.
std::string_view content_type_for_path(std::string_view path);

}  // namespace ondara
