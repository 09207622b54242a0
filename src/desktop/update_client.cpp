/*
 * Fetches an update manifest, compares versions, downloads the named package and writes it over
 * the program file. The steps are separate calls: check_for_update yields the manifest that
 * download_verified_package and then apply_update_package take. Nothing is kept between them, so
 * the caller carries the manifest and the package bytes along. Both later steps go through
 * verify_package, which checks the bytes against the manifest's signature and the key from the
 * settings.
 */
#include "desktop/update_client.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "desktop/atomic_file.h"
#include "desktop/minisign.h"

namespace ondara {
namespace {

constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr size_t kMaxPackageBytes = 512u << 20;

struct SplitUrl {
  std::string origin;  // scheme://host[:port]
  std::string path;
};

Result<SplitUrl> split_url(const std::string& url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return make_error("not an absolute address: " + url);
  std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return make_error("unsupported address: " + url);
  size_t path_start = url.find('/', scheme_end + 3);
  SplitUrl out;
  out.origin = url.substr(0, path_start);
  out.path = path_start == std::string::npos ? "/" : url.substr(path_start);
  if (out.origin.size() <= scheme_end + 3) return make_error("address has no host: " + url);
  return out;
}

Result<std::string> http_get(const std::string& origin, const std::string& path, size_t max_bytes) {
  httplib::Client client(origin);
  client.set_connection_timeout(10, 0);
  // Limits each wait for data, not the whole download.
  client.set_read_timeout(30, 0);
  client.set_follow_location(true);
  std::string body;
  bool too_large = false;
  auto response = client.Get(path.c_str(), [&](const char* data, size_t length) {
    body.append(data, length);
    // Checked per chunk, so an oversized body is cut off while it arrives instead of filling
    // memory.
    if (body.size() > max_bytes) {
      too_large = true;
      return false;
    }
    return true;
  });
  // Has to come before the response check: stopping the receiver makes the request itself fail,
  // which would then be reported as an unreachable server.
  if (too_large) return make_error("the download from " + origin + " is too large");
  if (!response) {
    return make_error("cannot reach " + origin + ": " + httplib::to_string(response.error()));
  }
  if (response->status != 200) {
    return make_error(origin + path + " answered HTTP " + std::to_string(response->status));
  }
  return body;
}

// "v1.10.0-beta.2" gives 1, 10, 0 and prerelease true. When '+' comes first, as in "1.0.0+a-b",
// the rest is dropped and prerelease is false. A part that does not start with a number counts as
// 0.
std::vector<long> numeric_parts(const std::string& version, bool& prerelease) {
  std::string core = version;
  if (!core.empty() && (core[0] == 'v' || core[0] == 'V')) core.erase(0, 1);
  size_t dash = core.find_first_of("-+");
  prerelease = dash != std::string::npos && core[dash] == '-';
  core = core.substr(0, dash);
  std::vector<long> parts;
  std::stringstream in(core);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(std::strtol(part.c_str(), nullptr, 10));
  return parts;
}

Result<void> verify_package(const UpdateSettings& settings, const UpdateManifest& manifest,
                            const std::string& package) {
  Result<MinisignPublicKey> key = parse_minisign_public_key(settings.public_key);
  if (!key) return key.error();
  Result<MinisignSignature> signature = parse_minisign_signature(manifest.signature);
  if (!signature) return signature.error();
  return verify_minisign(package, *signature, *key);
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  bool pre_a = false, pre_b = false;
  std::vector<long> pa = numeric_parts(a, pre_a), pb = numeric_parts(b, pre_b);
  // Missing parts count as 0, so "1.2" equals "1.2.0"; parts compare as numbers, so 1.10 is newer
  // than 1.9.
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // The suffix text is not compared: "1.0.0-a" and "1.0.0-b" are equal, and both are older than
  // "1.0.0".
  if (pre_a != pre_b) return pre_a ? -1 : 1;
  return 0;
}

Result<UpdateManifest> parse_update_manifest(const std::string& json_text) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  nlohmann::json root = nlohmann::json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return make_error("the update manifest is not JSON");
  UpdateManifest manifest;
  const std::pair<const char*, std::string*> required[] = {
      {"version", &manifest.version}, {"url", &manifest.url}, {"signature", &manifest.signature}};
  for (const auto& [key, field] : required) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_string()) {
      return make_error(std::string("the update manifest has no \"") + key + "\"");
    }
    *field = it->get<std::string>();
  }
  // A missing or wrongly typed optional field stays empty and does not fail the manifest.
  if (auto it = root.find("notes"); it != root.end() && it->is_string()) manifest.notes = *it;
  if (auto it = root.find("pub_date"); it != root.end() && it->is_string()) manifest.pub_date = *it;
  return manifest;
}

Result<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings,
                                                       const std::string& current_version) {
  if (settings.server.empty()) return make_error("updates are not configured");
  Result<SplitUrl> server = split_url(settings.server);
  if (!server) return server.error();
  // Avoids a double slash: "/app/" becomes "/app" and a bare "/" becomes empty before the manifest
  // path, which starts with its own slash, is added.
  std::string base = server->path == "/" ? "" : server->path;
  if (!base.empty() && base.back() == '/') base.pop_back();
  Result<std::string> body = http_get(server->origin, base + kUpdateManifestPath, kMaxManifestBytes);
  if (!body) return body.error();
  Result<UpdateManifest> manifest = parse_update_manifest(*body);
  if (!manifest) return manifest.error();
  // An equal version is no update either. Success with an empty optional keeps "nothing newer"
  // apart from a failed check.
  if (compare_versions(manifest->version, current_version) <= 0) {
    return std::optional<UpdateManifest>();
  }
  return std::optional<UpdateManifest>(*manifest);
}

Result<std::string> download_verified_package(const UpdateSettings& settings,
                                              const UpdateManifest& manifest) {
  Result<SplitUrl> url = split_url(manifest.url);
  if (!url) return url.error();
  Result<std::string> package = http_get(url->origin, url->path, kMaxPackageBytes);
  if (!package) return package.error();
  if (Result<void> ok = verify_package(settings, manifest, *package); !ok) {
    return make_error("update rejected: " + ok.error_text());
  }
  return package;
}

Result<void> apply_update_package(const UpdateSettings& settings, const UpdateManifest& manifest,
                                  const std::string& package, const std::filesystem::path& target) {
  // Checked again because the bytes come from the caller and need not be what the download
  // returned.
  if (Result<void> ok = verify_package(settings, manifest, package); !ok) {
    return make_error("update rejected: " + ok.error_text());
  }
  return write_file_atomically(target, package, 0755);
}

}  // namespace ondara
