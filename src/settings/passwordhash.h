// Argon2id password hashes in the PHC string form, computed with libgcrypt, so that every build
// (Linux or Windows, 32 or 64 bits) reads the same settings file and other tools can check it.
#pragma once

#include <cstddef>
#include <string>

namespace settings {

// The cost of every hash this installation makes (m in KiB, t passes, p lanes).
struct Argon2Cost {
  unsigned long memorykib;
  unsigned long passes;
  unsigned long lanes;
};

constexpr Argon2Cost kArgon2Cost = {19456, 2, 1};
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kTagBytes = 32;

// What a stored hash may ask for. A hostile settings file can thus make one check allocate at most
// 256 MiB and run at most 16 passes over it; it can never make it allocate gigabytes or run for
// ever.
constexpr unsigned long kMaxMemoryKib = 262144;
constexpr unsigned long kMaxPasses = 16;
constexpr unsigned long kMaxLanes = 8;  // and m >= 8 * p, as Argon2 requires
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMaxSaltBytes = 64;
constexpr std::size_t kMinTagBytes = 16;
constexpr std::size_t kMaxTagBytes = 64;
constexpr std::size_t kMaxPhcLength = 256;

// Initialises libgcrypt once per process. False when the library is unusable (too old).
bool cryptoready();

// libgcrypt refuses an empty password: hashing or verifying one fails (Verdict::failed).

// Raw Argon2id, version 0x13. secret and ad may be empty (null with length 0). False, with errno
// saying why, when the cost is outside the limits above (EINVAL) or libgcrypt fails (as a rule
// ENOMEM: the memory for the hash could not be had).
bool argon2id(const Argon2Cost& cost, const void* pw, std::size_t pwlen, const void* salt,
              std::size_t saltlen, const void* secret, std::size_t secretlen, const void* ad,
              std::size_t adlen, unsigned char* tag, std::size_t taglen);

// "$argon2id$v=19$m=...,t=...,p=...$<salt>$<tag>" of pw with a fresh random salt of kSaltBytes and
// a tag of kTagBytes. False when libgcrypt fails.
bool hashpassword(const char* pw, std::size_t n, std::string& phc);
bool hashpassword(const char* pw, std::size_t n, const Argon2Cost& cost, std::string& phc);

// A PHC string taken apart.
struct Phc {
  Argon2Cost cost;
  unsigned char salt[kMaxSaltBytes];
  std::size_t saltlen;
  unsigned char tag[kMaxTagBytes];
  std::size_t taglen;
};

// Strict: argon2id, v=19, m, t and p as plain decimals within the limits, salt and tag in unpadded
// standard base64 within their lengths, nothing else. False for anything else.
bool parsephc(const std::string& text, Phc& out);
// The PHC string of p, the inverse of parsephc.
std::string formatphc(const Phc& p);

enum class Verdict {
  match,
  mismatch,
  malformed,  // not a PHC string that parsephc accepts
  failed,     // libgcrypt could not compute it; errno says why
};

// Recomputes with the string's own parameters and compares in constant time.
Verdict verifypassword(const std::string& phc, const char* pw, std::size_t n);

// Zeroes memory in a way the compiler cannot drop.
void wipe(void* p, std::size_t n);
// Equal bytes, in a time that depends on n only.
bool sameconstanttime(const void* a, const void* b, std::size_t n);

}  // namespace settings
