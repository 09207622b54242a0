/*
 * Tests parsing of minisign keys and signatures and the verification built on them, using fresh
 * key pairs and signatures from the real tool. The fixture makes two pairs per test, so one can
 * act as the wrong signer for the other. Malformed input needs no keys and is tested without the
 * fixture.
 */
#include "desktop/minisign.h"

#include <gtest/gtest.h>

#include "unit/desktop/minisign_keys.h"

namespace ondara {
namespace {

using testing_support::base64_of;
using testing_support::MinisignKeys;

class Minisign : public ::testing::Test {
 protected:
  // The assertions stop a test before its body when the tool can't run, since without key files
  // there is nothing to parse.
  void SetUp() override {
    ASSERT_TRUE(keys.make()) << "the minisign tool is needed (scripts/setup installs it)";
    ASSERT_TRUE(other.make());
  }
  MinisignKeys keys, other;
};

TEST_F(Minisign, KeySettingIsTheBase64OfThePublicKeyFile) {
  // 152 base64 characters are 38 groups of four, so the whole key file, comment line included, has
  // 112 to 114 bytes.
  EXPECT_EQ(keys.key_setting().size(), 152u);
  Result<MinisignPublicKey> from_setting = parse_minisign_public_key(keys.key_setting());
  Result<MinisignPublicKey> from_file = parse_minisign_public_key(keys.pub_file);
  ASSERT_TRUE(from_setting.ok()) << from_setting.error_text();
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_setting->key, from_file->key);
  EXPECT_EQ(from_setting->key_id, from_file->key_id);
}

TEST_F(Minisign, VerifiesWhatTheToolSignedAndNothingElse) {
  // The explicit length keeps the zero byte and what follows: 11 + 1 + 5 = 17 bytes. Without it
  // the string would end after "new program".
  const std::string package = std::string("new program\0bytes", 17);
  const MinisignPublicKey key = *parse_minisign_public_key(keys.key_setting());
  const MinisignPublicKey other_key = *parse_minisign_public_key(other.key_setting());
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    const std::string sig_text = keys.sign(package, legacy);
    ASSERT_FALSE(sig_text.empty());
    Result<MinisignSignature> sig = parse_minisign_signature(sig_text);
    ASSERT_TRUE(sig.ok()) << sig.error_text();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "release 1.2.3");
    EXPECT_TRUE(verify_minisign(package, *sig, key).ok());
    // The same signature as base64 of the file, as a manifest carries it.
    Result<MinisignSignature> wrapped = parse_minisign_signature(base64_of(sig_text));
    ASSERT_TRUE(wrapped.ok());
    EXPECT_TRUE(verify_minisign(package, *wrapped, key).ok());

    std::string tampered = package;
    // Flips the lowest bit of the first byte, turning "n" into "o", while the length stays the
    // same. The next check covers a changed length.
    tampered[0] ^= 1;
    EXPECT_EQ(verify_minisign(tampered, *sig, key).error_text(), "signature verification failed");
    EXPECT_EQ(verify_minisign(package + "x", *sig, key).error_text(), "signature verification failed");
    // The other pair has another key id, so this gets its own message rather than the one for a
    // signature that doesn't fit.
    EXPECT_EQ(verify_minisign(package, *sig, other_key).error_text(),
              "the signature was made with a different key");
    // The content signature still fits here. Minisign signs the trusted comment together with that
    // signature in a second one, and that is the one that fails.
    MinisignSignature forged_comment = *sig;
    forged_comment.trusted_comment = "release 9.9.9";
    EXPECT_EQ(verify_minisign(package, forged_comment, key).error_text(),
              "the signature's trusted comment was altered");
  }
}

TEST_F(Minisign, AKeyIdMatchDoesNotStandInForTheKey) {
  const std::string package = "payload";
  Result<MinisignSignature> sig = parse_minisign_signature(other.sign(package));
  ASSERT_TRUE(sig.ok());
  MinisignPublicKey key = *parse_minisign_public_key(keys.pub_file);
  // With the ids equal, the different-key answer no longer applies and the signature itself has to
  // be what fails.
  sig->key_id = key.key_id;  // claims our key, signed by the other one
  EXPECT_EQ(verify_minisign(package, *sig, key).error_text(), "signature verification failed");
}

// Length matters as well as form: the 16 base64 characters in the last key hold 12 bytes, while a
// minisign public key takes 42.
TEST(MinisignParsing, RejectsMalformedKeysAndSignatures) {
  for (const char* bad : {"", "untrusted comment: x\n", "not base64 !!", "QUJD",
                          "untrusted comment: k\nRWQAAAAAAAAAAAAA\n"}) {
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  }
  for (const char* bad :
       {"", "untrusted comment: s\nRUQ=\ntrusted comment: t\nAAAA\n",
        "untrusted comment: s\ntrusted comment: t\n",
        "untrusted comment: s\nRWRMAAAA\nnot the trusted line\nAAAA\n"}) {
    EXPECT_FALSE(parse_minisign_signature(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace ondara
