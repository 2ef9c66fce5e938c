#include "settings/passwordhash.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace settings {

namespace {

// The library's own lines (the Windows entropy gatherer's "diskperf -y" note, the secure memory's
// warnings) would land on the operator's screen in the middle of a dialogue, in words that are not
// the program's. A failure reaches the program as a return code, which it tells in its own words.
void droplog(void*, int, const char*, va_list) {}

bool initgcrypt() {
  // Before any other call: the version check may already log.
  gcry_set_log_handler(droplog, nullptr);
  if (!gcry_check_version(GCRYPT_VERSION)) return false;
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    // A small locked pool for the random generator's state. Where pages cannot be locked libgcrypt
    // falls back to ordinary memory; its warning is turned off because nothing may reach the
    // screen.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  return true;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64(const unsigned char* p, std::size_t n, std::string& out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned long v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    out += kAlphabet[p[i] >> 2];
    out += kAlphabet[(p[i] & 3) << 4];
  } else if (n - i == 2) {
    unsigned long v = (p[i] << 8) | p[i + 1];
    out += kAlphabet[(v >> 10) & 63];
    out += kAlphabet[(v >> 4) & 63];
    out += kAlphabet[(v & 15) << 2];
  }
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded, and canonical: the unused low bits of the last character must be zero, so one byte
// string has exactly one spelling.
bool unbase64(const char* s, std::size_t len, unsigned char* out, std::size_t cap, std::size_t& n) {
  if (len % 4 == 1) return false;
  if (len / 4 * 3 + (len % 4 ? len % 4 - 1 : 0) > cap) return false;
  n = 0;
  unsigned long acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    int v = sextet(s[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<unsigned long>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<unsigned char>((acc >> bits) & 0xff);
    }
  }
  return (acc & ((1ul << bits) - 1)) == 0;
}

// A decimal without sign or leading zero, at most 9 digits, so it cannot overflow.
bool number(const char*& p, const char* end, unsigned long& v) {
  const char* start = p;
  v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (p - start == 9) return false;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
    ++p;
  }
  if (p == start) return false;
  return !(*start == '0' && p - start > 1);
}

bool literal(const char*& p, const char* end, const char* text) {
  std::size_t n = std::strlen(text);
  if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

bool costinbounds(const Argon2Cost& c) {
  return c.lanes >= 1 && c.lanes <= kMaxLanes && c.passes >= 1 && c.passes <= kMaxPasses &&
         c.memorykib >= 8 * c.lanes && c.memorykib <= kMaxMemoryKib;
}

// A buffer that is wiped when it goes out of scope.
struct Tag {
  unsigned char bytes[kMaxTagBytes];
  ~Tag() { wipe(bytes, sizeof bytes); }
};

}  // namespace

bool cryptoready() {
  static const bool ready = initgcrypt();
  return ready;
}

void wipe(void* p, std::size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
}

bool sameconstanttime(const void* a, const void* b, std::size_t n) {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= x[i] ^ y[i];
  return diff == 0;
}

bool argon2id(const Argon2Cost& cost, const void* pw, std::size_t pwlen, const void* salt,
              std::size_t saltlen, const void* secret, std::size_t secretlen, const void* ad,
              std::size_t adlen, unsigned char* tag, std::size_t taglen) {
  if (!cryptoready()) {
    errno = ENOTSUP;
    return false;
  }
  if (!costinbounds(cost) || taglen < 4 || taglen > kMaxTagBytes) {
    errno = EINVAL;
    return false;
  }
  // taglen is at most kMaxTagBytes, so it fits where unsigned long has 32 bits (Windows).
  const unsigned long param[4] = {static_cast<unsigned long>(taglen), cost.passes, cost.memorykib,
                                  cost.lanes};
  // libgcrypt wants a real pointer even for an empty password.
  static const char empty = 0;
  gcry_kdf_hd_t hd = nullptr;
  gcry_error_t err = gcry_kdf_open(
      &hd, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, param, 4, pwlen ? pw : &empty, pwlen, salt, saltlen,
      secretlen ? secret : nullptr, secretlen, adlen ? ad : nullptr, adlen);
  if (err) hd = nullptr;
  if (!err) err = gcry_kdf_compute(hd, nullptr);
  if (!err) err = gcry_kdf_final(hd, taglen, tag);
  if (hd) gcry_kdf_close(hd);
  if (!err) return true;
  wipe(tag, taglen);
  // As a rule the memory for the hash could not be had (ENOMEM).
  const int why = gpg_err_code_to_errno(gpg_err_code(err));
  errno = why ? why : EIO;
  return false;
}

bool hashpassword(const char* pw, std::size_t n, std::string& phc) {
  return hashpassword(pw, n, kArgon2Cost, phc);
}

bool hashpassword(const char* pw, std::size_t n, const Argon2Cost& cost, std::string& phc) {
  if (!cryptoready()) return false;
  Phc p;
  p.cost = cost;
  p.saltlen = kSaltBytes;
  p.taglen = kTagBytes;
  gcry_randomize(p.salt, kSaltBytes, GCRY_STRONG_RANDOM);
  bool done = argon2id(cost, pw, n, p.salt, p.saltlen, nullptr, 0, nullptr, 0, p.tag, p.taglen);
  if (done) phc = formatphc(p);
  wipe(p.tag, sizeof p.tag);
  return done;
}

std::string formatphc(const Phc& p) {
  std::string s = "$argon2id$v=19$m=" + std::to_string(p.cost.memorykib) +
                  ",t=" + std::to_string(p.cost.passes) + ",p=" + std::to_string(p.cost.lanes) +
                  "$";
  base64(p.salt, p.saltlen, s);
  s += '$';
  base64(p.tag, p.taglen, s);
  return s;
}

bool parsephc(const std::string& text, Phc& out) {
  if (text.size() > kMaxPhcLength) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  Argon2Cost c{};
  if (!literal(p, end, "$argon2id$v=19$m=") || !number(p, end, c.memorykib) ||
      !literal(p, end, ",t=") || !number(p, end, c.passes) || !literal(p, end, ",p=") ||
      !number(p, end, c.lanes) || !literal(p, end, "$")) {
    return false;
  }
  if (!costinbounds(c)) return false;
  const char* salt = p;
  const char* dollar =
      static_cast<const char*>(std::memchr(p, '$', static_cast<std::size_t>(end - p)));
  if (!dollar) return false;
  const char* tag = dollar + 1;
  if (!unbase64(salt, static_cast<std::size_t>(dollar - salt), out.salt, kMaxSaltBytes,
                out.saltlen) ||
      out.saltlen < kMinSaltBytes) {
    return false;
  }
  // A second '$' in the tag is not base64, so unbase64 refuses it.
  if (!unbase64(tag, static_cast<std::size_t>(end - tag), out.tag, kMaxTagBytes, out.taglen) ||
      out.taglen < kMinTagBytes) {
    return false;
  }
  out.cost = c;
  return true;
}

Verdict verifypassword(const std::string& phc, const char* pw, std::size_t n) {
  Phc parsed;
  if (!parsephc(phc, parsed)) return Verdict::malformed;
  Tag tag;
  bool done = argon2id(parsed.cost, pw, n, parsed.salt, parsed.saltlen, nullptr, 0, nullptr, 0,
                       tag.bytes, parsed.taglen);
  bool same = done && sameconstanttime(tag.bytes, parsed.tag, parsed.taglen);
  wipe(parsed.tag, sizeof parsed.tag);
  if (!done) return Verdict::failed;
  return same ? Verdict::match : Verdict::mismatch;
}

}  // namespace settings
