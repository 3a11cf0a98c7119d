/*
 * Checks the crypto helpers against published or externally made values and against their own
 * inverses. Base64, hex, digests and MACs are deterministic, so they are compared with exact
 * strings. Random bytes, bcrypt hashes and AES-GCM output change from call to call, so those tests
 * look at length, prefix and round trip, and expect two calls to differ. Base64 and hex also serve
 * the later tests, which use them to print digests and to open and alter sealed data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace zentrik::platform {
namespace {

TEST(EncodingTest, Base64VectorsAndAlphabets) {
  struct Case {
    std::string bytes, std, url_raw;
  };
  // The prefixes of "foobar" cover the three possible remainders of a length divided by 3, and so
  // two, one or no padding characters. The last entry picks the characters in which the alphabets
  // differ: fb ff splits into the sextets 62, 63 and 60, which is "+/8" in the standard alphabet
  // and "-_8" in the URL one.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.std);
    EXPECT_EQ(base64UrlEncode(c.bytes, false), c.url_raw);
    EXPECT_EQ(base64Decode(c.std), c.bytes) << c.std;
    EXPECT_EQ(base64UrlDecode(c.url_raw, false), c.bytes) << c.url_raw;
  }
  EXPECT_EQ(base64UrlEncode("\xfb\xff", true), "-_8=");
  EXPECT_EQ(base64UrlDecode("-_8=", true), "\xfb\xff");
  // Decoding is strict. In turn: padding missing, padding one short, a single sextet, a trailing
  // newline, an inner space, the URL alphabet, data after padding, and padding alone.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9v", "-_8=", "Zg=A", "===="}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(base64UrlDecode("Zg==", false), std::nullopt);  // padding where none is expected
  EXPECT_EQ(base64UrlDecode("+/8", false), std::nullopt);   // standard alphabet
  EXPECT_EQ(base64UrlDecode("Z", false), std::nullopt);     // a lone sextet holds no byte
}

TEST(EncodingTest, Hex) {
  // The explicit length 4 is needed because the bytes start with a zero; built from the bare
  // literal, the string would be empty.
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  // Either letter case decodes, while encoding gives lower case.
  EXPECT_EQ(hexDecode("000FA5ff"), std::string("\x00\x0f\xa5\xff", 4));
  EXPECT_EQ(hexDecode("abc"), std::nullopt);
  EXPECT_EQ(hexDecode("zz"), std::nullopt);
}

TEST(HashTest, KnownDigestsAndMacs) {
  EXPECT_EQ(hexEncode(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexEncode(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2, and an empty key. Each MAC twice and in alternation: a keyed context
  // is kept for the next call under the same key and must start each message afresh.
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(hexEncode(hmacSha256(key, data)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hexEncode(hmacSha256(key, data)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Same key as just before but another algorithm, so a context kept by key alone would give the
    // wrong MAC here.
    EXPECT_EQ(hexEncode(hmac(HashAlgorithm::kSha384, key, data)),
              "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
              "8e2240ca5e69e2c78b3239ecfab21649");
    EXPECT_EQ(hexEncode(hmac(HashAlgorithm::kSha512, key, data)),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
              "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    EXPECT_EQ(hexEncode(hmacSha256("", "")),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  }
}

TEST(HashTest, ConstantTimeEquals) {
  EXPECT_TRUE(constantTimeEquals("secret", "secret"));
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_FALSE(constantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(constantTimeEquals("secret", "secret2"));
  // The strings differ only after a zero byte; a comparison that stopped at the zero would call
  // them equal.
  EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomTest, GivesFreshBytesOfTheAskedLength) {
  Result<std::string> a = randomBytes(32);
  Result<std::string> b = randomBytes(32);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // Asking for no bytes is a success with an empty string, not an error.
  EXPECT_EQ(randomBytes(0)->size(), 0u);
}

TEST(BcryptTest, HashesAtCostTenWithTheTwoAPrefixAndVerifies) {
  Result<std::string> hash = bcryptHash("correct horse");
  ASSERT_TRUE(hash) << hash.error().message;
  // 60 characters are the 7 of "$2a$10$", 22 of salt and 31 of digest.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(bcryptVerify(*hash, "correct horse"));
  EXPECT_FALSE(bcryptVerify(*hash, "correct horsE"));
  EXPECT_FALSE(bcryptVerify(*hash, ""));
  Result<std::string> again = bcryptHash("correct horse");
  ASSERT_TRUE(again);
  EXPECT_NE(*hash, *again);  // a fresh salt each time
}

TEST(BcryptTest, VerifiesHashesMadeElsewhere) {
  // Made with Python's bcrypt module.
  const std::string b = "$2b$10$takucozmfyVfNGHtk1WDu.6NTvHsEEL/OTcTaOCU4HwdOe2ToBm5K";
  EXPECT_TRUE(bcryptVerify(b, "correct horse"));
  EXPECT_FALSE(bcryptVerify(b, "correct horse "));
  // $2y$ is the same algorithm under another name.
  EXPECT_TRUE(bcryptVerify("$2y$" + b.substr(4), "correct horse"));
  // A password of non-ASCII letters, two UTF-8 bytes each, must be hashed as unsigned bytes to
  // match.
  EXPECT_TRUE(
      bcryptVerify("$2a$10$e5rWwH4LNkMJwLcT7VPrEuoNJ8X1ZVOYpe.o6FXF2JGAh2eDqfPki", "пароль"));
  // Only the first 72 bytes count.
  const std::string long_hash = "$2b$04$tfgaQLqOt1c1QXWDAcqBruHhPjH41LTYSIQV0connwoTvO7aYyo8G";
  // Passwords of 72, 80 and 672 bytes all match since they share their first 72 bytes; 71 bytes do
  // not, so the 72nd still counts.
  EXPECT_TRUE(bcryptVerify(long_hash, std::string(72, 'a')));
  EXPECT_TRUE(bcryptVerify(long_hash, std::string(72, 'a') + "anything"));
  EXPECT_TRUE(bcryptVerify(long_hash, std::string(72, 'a') + std::string(600, 'z')));
  EXPECT_FALSE(bcryptVerify(long_hash, std::string(71, 'a')));
}

TEST(BcryptTest, RefusesWhatItCannotHashFaithfully) {
  EXPECT_TRUE(bcryptHash(std::string(72, 'x')));
  // Hashing is stricter than verifying: 73 bytes are refused here, while bcryptVerify accepts a
  // longer password and ignores the rest.
  EXPECT_EQ(bcryptHash(std::string(73, 'x')).error().message,
            "bcrypt: password length exceeds 72 bytes");
  EXPECT_FALSE(bcryptHash(std::string("a\0b", 3)));
  // Costs 3 and 32 lie just outside bcrypt's range of 4 to 31.
  EXPECT_FALSE(bcryptHash("x", 3));
  EXPECT_FALSE(bcryptHash("x", 32));
  const std::string b = "$2b$10$takucozmfyVfNGHtk1WDu.6NTvHsEEL/OTcTaOCU4HwdOe2ToBm5K";
  for (const std::string& bad :
       {std::string(""), std::string("correct horse"), "$2x$" + b.substr(4), b.substr(0, 59),
        // SHA-512 crypt of "correct horse": not a bcrypt hash, so never a match here.
        std::string("$6$saltsalt$hRM5XZ86KXEw9UOmjigeVqFgULtFB2sgpC9lXQDfMib3Zgw7mEiUvBJI2Epl"
                    "zfAqxL5Vvwp2scFtv/uamSo5z0")}) {
    EXPECT_FALSE(bcryptVerify(bad, "correct horse")) << bad;
  }
  // The 15 bytes are "correct horse", a zero and an x. Cut at the zero, the password would match
  // this hash.
  EXPECT_FALSE(bcryptVerify(b, std::string("correct horse\0x", 15)));
}

TEST(AesGcmTest, RoundTripsAndRefusesAlteredData) {
  const std::string key(32, 'k');
  Result<std::string> sealed = aesGcmEncrypt(key, "todoist-access-token");
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(*aesGcmDecrypt(key, *sealed), "todoist-access-token");
  // nonce 12 + text 20 + tag 16 bytes, in standard Base64.
  EXPECT_EQ(base64Decode(*sealed)->size(), 48u);
  // Equal key and text still seal differently, as each call takes a fresh nonce. GCM loses its
  // protection when a nonce repeats under one key.
  EXPECT_NE(*aesGcmEncrypt(key, "todoist-access-token"), *sealed);

  EXPECT_FALSE(aesGcmDecrypt(std::string(32, 'K'), *sealed));
  std::string raw = *base64Decode(*sealed);
  // One flipped bit in each part must be caught: byte 0 is in the nonce, byte 12 is the first of
  // the encrypted text, and the last byte, 47, is in the tag.
  for (size_t pos : {size_t{0}, size_t{12}, raw.size() - 1}) {
    std::string altered = raw;
    altered[pos] ^= 1;
    EXPECT_FALSE(aesGcmDecrypt(key, base64Encode(altered))) << pos;
  }
  // 27 bytes is one less than nonce and tag together (12 + 16), so this cannot be a sealed value
  // of any text, not even the empty one.
  EXPECT_FALSE(aesGcmDecrypt(key, base64Encode(raw.substr(0, 27))));
  EXPECT_FALSE(aesGcmDecrypt(key, "not base64!"));

  Result<std::string> empty = aesGcmEncrypt(key, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*aesGcmDecrypt(key, *empty), "");
  // A 16-byte key would suit AES-128, but only a 32-byte key is accepted by the calls here.
  EXPECT_FALSE(aesGcmEncrypt(std::string(16, 'k'), "x"));
}

}  // namespace
}  // namespace zentrik::platform
