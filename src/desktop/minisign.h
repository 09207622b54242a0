#pragma once
// Verification of minisign signatures (Ed25519 over the file, or over its
// BLAKE2b-512 hash for the prehashed kind, plus the signed trusted comment).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// Accepts the public key file's text, the base64 of that whole file (the
// 152-character setting), or the key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Accepts the signature file's text or the base64 of that whole file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when the signature was made by `key` over `message` and its
// trusted comment is intact.
Result<void> verify_minisign(std::string_view message, const MinisignSignature& signature,
                             const MinisignPublicKey& key);

}  // namespace ondara
