#pragma once
// Self-update: reads the manifest "/updates/v2/latest.json" from the update
// server, downloads the package it names and applies it only when its minisign
// signature verifies against the configured public key.
//
// Manifest: {"version": "1.2.3", "notes": "...", "pub_date": "...",
//            "url": "https://.../ondara", "signature": "<base64 of the .minisig file>"}
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace ondara {

inline constexpr const char* kUpdateManifestPath = "/updates/v2/latest.json";

struct UpdateSettings {
  std::string server;      // "https://host[:port]"; empty: updates are off
  std::string public_key;  // 152 characters: base64 of the minisign .pub file
};

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Negative, zero or positive as dotted version `a` is older, equal or newer
// than `b` (numeric parts; a pre-release suffix after '-' sorts older).
int compare_versions(const std::string& a, const std::string& b);

Result<UpdateManifest> parse_update_manifest(const std::string& json_text);

// The manifest when it offers a version newer than `current_version`,
// nullopt when there is none.
Result<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings,
                                                       const std::string& current_version);

// Downloads the package and returns its bytes only when the signature in the
// manifest verifies against the settings' key.
Result<std::string> download_verified_package(const UpdateSettings& settings,
                                              const UpdateManifest& manifest);

// Verifies again, then replaces `target` (the program file) atomically with
// the package, keeping it executable. Nothing is written on any failure.
Result<void> apply_update_package(const UpdateSettings& settings, const UpdateManifest& manifest,
                                  const std::string& package, const std::filesystem::path& target);

}  // namespace ondara
