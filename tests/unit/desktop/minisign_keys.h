#pragma once
// Keys and signatures made by the minisign tool in a private folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "unit/desktop/temp_dir.h"

namespace ondara::testing_support {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string base64_of(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

// One key pair; `sign` signs a file's content (prehashed by default, as the
// tool does, or in the legacy form).
struct MinisignKeys {
  TempDir dir;
  std::string pub_file;

  bool make() {
    std::string cmd = "minisign -G -W -p '" + (dir.path / "k.pub").string() + "' -s '" +
                      (dir.path / "k.sec").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    pub_file = read_text(dir.path / "k.pub");
    return !pub_file.empty();
  }

  std::string sign(const std::string& content, bool legacy = false,
                   const std::string& trusted_comment = "release 1.2.3") {
    const auto file = dir.path / "payload";
    std::ofstream(file, std::ios::binary) << content;
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                      (dir.path / "k.sec").string() + "' -t '" + trusted_comment + "' -m '" +
                      file.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_text(dir.path / "payload.minisig");
  }

  // The 152-character setting: base64 of the whole public key file.
  std::string key_setting() const { return base64_of(pub_file); }
};

}  // namespace ondara::testing_support
