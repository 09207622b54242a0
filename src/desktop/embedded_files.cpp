/*
 * Serves files from a compiled-in table: a URI path is reduced to a table path, looked up by
 * binary search, decompressed into memory and given a content type. The functions share no state,
 * and the caller chains them. A lookup result points into the table itself, so it is valid as long
 * as the table's array is.
 */
#include "desktop/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ondara {

const EmbeddedFile* find_embedded_file(const EmbeddedTable& table, std::string_view path) {
  const EmbeddedFile* end = table.files + table.count;
  // The search needs the table in byte order, which is how string_view compares. It yields the
  // first path not less than the key, hence the equality test afterwards.
  const EmbeddedFile* it = std::lower_bound(
      table.files, end, path,
      [](const EmbeddedFile& file, std::string_view key) { return std::string_view(file.path) < key; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

std::string embedded_request_path(std::string_view uri_path) {
  // Cutting comes before the root test, so "/?v=1" also becomes "/index.html".
  size_t cut = uri_path.find_first_of("?#");
  if (cut != std::string_view::npos) uri_path = uri_path.substr(0, cut);
  if (uri_path.empty() || uri_path == "/") return "/index.html";
  return std::string(uri_path);
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Passed in as the buffer's capacity and set by the decoder to the bytes written. Data longer
  // than the recorded size makes the decoder fail, and shorter data is caught by the comparison.
  size_t decoded = file.size;
  BrotliDecoderResult r = BrotliDecoderDecompress(
      file.brotli_size, file.brotli, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return make_error(std::string("embedded file ") + file.path + " is damaged");
  }
  return out;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".onnx", "application/octet-stream"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so /v1.2/readme has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace ondara
