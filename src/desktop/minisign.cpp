/*
 * Parses minisign public keys and signatures and verifies a message against them with libsodium.
 * Both parsers first unwrap an optional outer base64 layer, split the text into non-blank lines
 * and check the decoded length before copying fixed-size fields out. Verification then compares
 * key ids, checks the signature over the message, and last checks the global signature that covers
 * the trusted comment. Each public function makes sure libsodium is initialised before going on.
 */
#include "desktop/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ondara {
namespace {

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, so only a negative value is a
  // failure. The static local runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return std::string(line);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The bound includes text.size() so that a final line without a newline is handled; the empty
  // piece after a closing newline is dropped as blank.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    // Only the carriage return goes; other trailing blanks stay, because the trusted comment is
    // signed byte for byte.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!trim_line(line).empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  // Three bytes per four characters, plus three for a partial group: a 56-character key line gets
  // 45 bytes and fills 42.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without failing, so the
  // whole input counts as valid only if that pointer reached the end.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("invalid base64");
  }
  out.resize(length);
  return out;
}

// A text that does not look like a minisign file may be its base64.
std::string unwrap_base64_file(std::string_view text) {
  // The "comment:" marker decides the form: text that has it is used as is, and a decoded result
  // is accepted only if it has it. Otherwise the input is returned unchanged, which lets a bare
  // key line through to the key parser.
  std::string trimmed = trim_line(text);
  if (trimmed.find("comment:") != std::string::npos) return std::string(text);
  Result<std::vector<uint8_t>> decoded = decode_base64(trimmed);
  if (!decoded) return std::string(text);
  std::string inner(decoded->begin(), decoded->end());
  return inner.find("comment:") != std::string::npos ? inner : std::string(text);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return make_error("the signature library failed to start");
  std::string file = unwrap_base64_file(text);
  std::string key_line;
  for (const auto& line : split_lines(file)) {
    if (line.rfind("untrusted comment:", 0) == 0) continue;
    key_line = trim_line(line);
    break;
  }
  // Without a key line this decodes to zero bytes and fails the length check, which also guards
  // the indexing after it.
  Result<std::vector<uint8_t>> raw = decode_base64(key_line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return make_error("the update public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key.
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return make_error("the signature library failed to start");
  std::string file = unwrap_base64_file(text);
  std::vector<std::string> lines = split_lines(file);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0) {
    return make_error("the signature is not a minisign signature");
  }
  Result<std::vector<uint8_t>> raw = decode_base64(trim_line(lines[1]));
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') {
    return make_error("the signature is not a minisign signature");
  }
  MinisignSignature sig;
  // The second tag byte picks the kind: D means the signature covers a hash of the file, d the
  // file itself. The layout is 2 + 8 + 64 = 74 bytes.
  if ((*raw)[1] == 'D') sig.prehashed = true;
  else if ((*raw)[1] != 'd') return make_error("unsupported minisign signature algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The trusted comment is signed as its exact bytes after the prefix.
  sig.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  Result<std::vector<uint8_t>> global = decode_base64(trim_line(lines[3]));
  if (!global || global->size() != 64) return make_error("the signature is not a minisign signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<void> verify_minisign(std::string_view message, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
  if (!sodium_ready()) return make_error("the signature library failed to start");
  // The id is not proof of anything; comparing it first gives a clearer error than a failed
  // signature check.
  if (signature.key_id != key.key_id) {
    return make_error("the signature was made with a different key");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  int verified;
  if (signature.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Unkeyed BLAKE2b at its full 64 bytes; the digest then takes the message's place in the
    // signature check.
    crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest,
                                           key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, message.size(),
                                           key.key.data());
  }
  if (verified != 0) return make_error("signature verification failed");
  // The global signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this one signature.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return make_error("the signature's trusted comment was altered");
  }
  return {};
}

}  // namespace ondara
