/*
 * Turns a suggested download name into a bare file name and then into a path the caller's exists
 * check does not report, trying numbered variants in turn. The check is passed in, so nothing here
 * touches the disk.
 */
#include "desktop/download_names.h"

namespace ondara {

std::string safe_download_name(std::string_view suggested) {
  // Both separators count on every platform: a/b\c.txt gives c.txt, and a name ending in a slash
  // gives "download".
  const size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
  }
  // Tested after the filtering, since removing control characters can itself leave an empty name
  // or "..".
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::filesystem::path unique_download_path(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  const std::string name = safe_download_name(suggested);
  std::filesystem::path path = folder / name;
  if (!exists(path)) return path;
  // "archive.tar.gz" keeps ".gz" as its extension; a leading dot is no extension.
  const size_t dot = name.rfind('.');
  // With a dot at index 0 the whole name is the stem, so .profile becomes ".profile (1)".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int n = 1; n <= 10000; ++n) {
    path = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists(path)) break;
  }
  return path;
}

}  // namespace ondara
