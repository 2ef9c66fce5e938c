/*
 * Checks Argon2id password hashing at three levels: the raw function, the text form in which a
 * hash is stored, and the verdict on a password. The raw function is compared with a published
 * tag, then reference strings pass through verifying, parsing and formatting, so a fault in the
 * core can be told from one in the text handling. Later tests hash fresh passwords and damage
 * stored strings, where malformed (the string cannot be used) must stay distinct from mismatch
 * (usable, but the password is wrong). The tests share only constant tables, so their order does
 * not matter.
 */
#include "settings/passwordhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace settings {
namespace {

// Two digits per byte, high half first and leading zeros kept: 0x0d gives "0d", and a 32-byte tag
// gives 64 characters.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// RFC 9106, section 5.3: Argon2id with secret and associated data, 32 KiB, 3 passes, 4 lanes.
TEST(Argon2id, MatchesRfc9106TestVector) {
  unsigned char pw[32], salt[16], secret[8], ad[12], tag[32];
  std::memset(pw, 0x01, sizeof pw);
  std::memset(salt, 0x02, sizeof salt);
  std::memset(secret, 0x03, sizeof secret);
  std::memset(ad, 0x04, sizeof ad);
  // The cost is given as memory in KiB, passes and lanes. 32 KiB is the least that four lanes
  // allow, at 8 KiB each.
  ASSERT_TRUE(argon2id({32, 3, 4}, pw, sizeof pw, salt, sizeof salt, secret, sizeof secret, ad,
                       sizeof ad, tag, sizeof tag));
  EXPECT_EQ(hex(tag, sizeof tag),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, RefusesCostOutsideLimits) {
  unsigned char salt[16] = {}, tag[32];
  // The rows go past the limits for memory, passes and lanes. The last is short of memory for its
  // lanes: two lanes need 8 x 2 = 16 KiB, and 15 is one less.
  const Argon2Cost bad[] = {{kMaxMemoryKib + 1, 1, 1},
                            {64, 0, 1},
                            {64, kMaxPasses + 1, 1},
                            {64, 1, 0},
                            {64, 1, 9},
                            {15, 1, 2}};
  for (const Argon2Cost& c : bad) {
    // Password, salt and tag stay the same for every row, and the absent secret and associated
    // data have length 0, so the cost alone decides the refusal.
    EXPECT_FALSE(argon2id(c, "pw", 2, salt, sizeof salt, nullptr, 0, nullptr, 0, tag, sizeof tag))
        << c.memorykib << " " << c.passes << " " << c.lanes;
  }
}

// Argon2id, version 19, from the reference implementation's test set: password "password" (or as
// given), salt "somesalt" or "diffsalt". They check both the core and our base64 in either
// direction.
struct Reference {
  const char* password;
  const char* phc;
};

// The rows vary memory, passes, lanes, password and salt. The one with m=262144 sits exactly on
// the memory limit, since 262145 is expected to be malformed further down.
const Reference kReference[] = {
    {"password",
     "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc"},
    {"password",
     "$argon2id$v=19$m=262144,t=2,p=1$c29tZXNhbHQ$eP4eyR+zqlZX1y5xCFTkw9m5GYx0L5YWwvCFvtlbLow"},
    {"password",
     "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4"},
    {"password",
     "$argon2id$v=19$m=256,t=2,p=2$c29tZXNhbHQ$bQk8UB/VmZZF4Oo79iDXuL5/0ttZwg2f/5U52iv1cDc"},
    {"password",
     "$argon2id$v=19$m=65536,t=1,p=1$c29tZXNhbHQ$9qWtwbpyPd3vm1rB1GThgPzZ3/ydHL92zKL+15XZypg"},
    {"password",
     "$argon2id$v=19$m=65536,t=4,p=1$c29tZXNhbHQ$kCXUjmjvc5XMqQedpMTsOv+zyJEf5PhtGiUghW9jFyw"},
    {"differentpassword",
     "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$C4TWUs9rDEvq7w3+J4umqA32aWKB1+DSiRuBfYxFj94"},
    {"password",
     "$argon2id$v=19$m=65536,t=2,p=1$ZGlmZnNhbHQ$vfMrBczELrFdWP0ZsfhWsRPaHppYdP3MVEMIVlqoFBw"},
};

TEST(Phc, ReferenceVectorsVerifyAndRoundTrip) {
  for (const Reference& r : kReference) {
    SCOPED_TRACE(r.phc);
    EXPECT_EQ(verifypassword(r.phc, r.password, std::strlen(r.password)), Verdict::match);
    Phc p;
    ASSERT_TRUE(parsephc(r.phc, p));
    // Each verification computes the whole hash again, so the wrong password is tried only on the
    // rows that need little memory. "passwort" has the right length and differs only in its last
    // letter.
    if (p.cost.memorykib <= 256) {
      EXPECT_EQ(verifypassword(r.phc, "passwort", 8), Verdict::mismatch);
    }
    EXPECT_EQ(p.saltlen, 8u);
    EXPECT_EQ(p.taglen, 32u);
    // Formatting must give back the identical string, including field order and base64 without
    // padding.
    EXPECT_EQ(formatphc(p), r.phc);
  }
}

TEST(Phc, HashVerifiesWithInstallationCost) {
  std::string a, b;
  ASSERT_TRUE(hashpassword("zint", 4, a));
  ASSERT_TRUE(hashpassword("zint", 4, b));
  const std::string prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
  EXPECT_EQ(a.compare(0, prefix.size(), prefix), 0) << a;
  // Base64 without padding carries 6 bits per character: 128 bits of salt need 22 characters and
  // 256 bits of tag need 43.
  EXPECT_EQ(a.size(), prefix.size() + 22 + 1 + 43);  // 16-byte salt, '$', 32-byte tag
  EXPECT_NE(a, b);                                   // a fresh salt each time
  Phc p;
  ASSERT_TRUE(parsephc(a, p));
  EXPECT_EQ(p.saltlen, kSaltBytes);
  EXPECT_EQ(p.taglen, kTagBytes);

  EXPECT_EQ(verifypassword(a, "zint", 4), Verdict::match);
  EXPECT_EQ(verifypassword(b, "zint", 4), Verdict::match);
  // The wrong guesses differ in case, are a letter short or long, or hold the same letters in
  // another order.
  const char* wrong[] = {"Zint", "zin", "zintz", "tniz"};
  for (const char* w : wrong) EXPECT_EQ(verifypassword(a, w, std::strlen(w)), Verdict::mismatch);
  // Bytes after a NUL count.
  EXPECT_EQ(verifypassword(a, "zint\0", 5), Verdict::mismatch);
}

TEST(Phc, StoredCostIsTheOneUsed) {
  std::string phc;
  ASSERT_TRUE(hashpassword("secret", 6, {8192, 1, 1}, phc));
  EXPECT_NE(phc.find("$m=8192,t=1,p=1$"), std::string::npos) << phc;
  EXPECT_EQ(verifypassword(phc, "secret", 6), Verdict::match);
  EXPECT_EQ(verifypassword(phc, "secreT", 6), Verdict::mismatch);

  // The same tag under the installation's cost no longer verifies.
  std::string swapped = phc;
  // Replaces the 10 characters of "m=8192,t=1" and leaves lanes, salt and tag alone. The string
  // stays well formed, so the verdict must be mismatch and not malformed.
  swapped.replace(swapped.find("m=8192,t=1"), 10, "m=19456,t=2");
  EXPECT_EQ(verifypassword(swapped, "secret", 6), Verdict::mismatch);
}

TEST(Phc, DamagedStringsAreMalformed) {
  const std::string good =
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";
  const std::string tag = "nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";
  // Some cases need arithmetic. t=4294967297 is 2^32 + 1 and would become a valid 1 if cut to 32
  // bits. 87 base64 characters carry 522 bits, or 65 whole bytes. Eleven characters carry 66 bits
  // for an 8-byte salt, so two bits are spare and must be zero: a final Q leaves them clear, a
  // final R sets one. Appending the character '\0' adds a real byte, so a parser that stopped at
  // the NUL would wrongly accept that string.
  const std::string cases[] = {
      "",
      "$argon2i$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2d$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$Argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=16$m=256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$m=256,t=2,p=1$c29tZXNhbHQ$" + tag,           // no version
      "$argon2id$v=19$t=2,p=1$c29tZXNhbHQ$" + tag,            // no m
      "$argon2id$v=19$m=256,p=1$c29tZXNhbHQ$" + tag,          // no t
      "$argon2id$v=19$m=256,t=2$c29tZXNhbHQ$" + tag,          // no p
      "$argon2id$v=19$t=2,m=256,p=1$c29tZXNhbHQ$" + tag,      // out of order
      "$argon2id$v=19$m=256,t=2,p=1$" + tag,                  // no salt
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ",             // no hash
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$",            // empty hash
      "$argon2id$v=19$m=256,t=2,p=1$$" + tag,                 // empty salt
      "$argon2id$v=19$m=4194304,t=2,p=1$c29tZXNhbHQ$" + tag,  // 4 GiB
      "$argon2id$v=19$m=262145,t=2,p=1$c29tZXNhbHQ$" + tag,   // just over the limit
      "$argon2id$v=19$m=99999999999999999999,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=0,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=17,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=4294967297,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=2,p=0$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=2,p=9$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=8,t=2,p=2$c29tZXNhbHQ$" + tag,     // m < 8 p
      "$argon2id$v=19$m=0256,t=2,p=1$c29tZXNhbHQ$" + tag,  // leading zero
      "$argon2id$v=19$m=+256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=-256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m= 256,t=2,p=1$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=2,p=1,keyid=abc$c29tZXNhbHQ$" + tag,
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ=$" + tag,  // padding
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHR$" + tag,   // non-canonical last char
      "$argon2id$v=19$m=256,t=2,p=1$c29t!XNhbHQ$" + tag,   // not base64
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag + "=",
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR_uIPnA4rEsF5h7TKyQwu9U1bMCHGi-4",
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag + "$" + tag,       // a sixth field
      "$argon2id$v=19$m=256,t=2,p=1$c29tZQ$" + tag,                        // 4-byte salt
      "$argon2id$v=19$m=256,t=2,p=1$" + std::string(87, 'A') + "$" + tag,  // 65-byte salt
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR",             // 9-byte tag
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + std::string(87, 'A'),  // 65-byte tag
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag + " ",
      " " + good,
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag + '\0',
      "argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$" + tag,
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Phc p;
    EXPECT_FALSE(parsephc(c, p));
    EXPECT_EQ(verifypassword(c, "password", 8), Verdict::malformed);
  }
  // The undamaged string still matches, so the refusals above come from the damage and not from a
  // part all the strings share.
  EXPECT_EQ(verifypassword(good, "password", 8), Verdict::match);
}

TEST(Phc, TruncatedStringsNeverMatch) {
  const std::string good =
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";
  // Index of the first character of the tag, just after the last '$'.
  const std::size_t tagstart = good.rfind('$') + 1;
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    Verdict v = verifypassword(good.substr(0, n), "password", 8);
    // A cut inside the tag may leave a shorter, well-formed tag, which then fails to match.
    if (n < tagstart + 22) {
      // Fewer than 22 tag characters hold fewer than 16 whole bytes, and a tag that short must be
      // refused.
      EXPECT_EQ(v, Verdict::malformed);
    } else {
      // The verdict depends on where the cut falls. 24 characters make exactly 18 bytes and are
      // well formed, while 25 is a length base64 cannot have.
      EXPECT_TRUE(v == Verdict::malformed || v == Verdict::mismatch);
    }
  }
}

TEST(ConstantTime, SameBytes) {
  EXPECT_TRUE(sameconstanttime("abcd", "abcd", 4));
  EXPECT_FALSE(sameconstanttime("abcd", "abce", 4));
  // With the cases above and below, this covers a difference in the last byte, one in the first,
  // and a length of 0, which compares nothing and counts as equal. Only results are checked here,
  // not timing.
  EXPECT_FALSE(sameconstanttime("xbcd", "abcd", 4));
  EXPECT_TRUE(sameconstanttime("x", "y", 0));
}

}  // namespace
}  // namespace settings
