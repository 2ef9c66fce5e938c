/*
 * Computes SHA-256 through libgcrypt in two ways: Sha256 feeds a handle piece by piece, while
 * sha256of hashes one buffer. Both depend on settings::cryptoready(), and both hex forms go
 * through hexof.
 */
#include "store/sha256.h"

#include <gcrypt.h>

#include <cstring>

#include "settings/passwordhash.h"

namespace store {

namespace {

gcry_md_hd_t handle(void* h) {
  return static_cast<gcry_md_hd_t>(h);
}

}  // namespace

Sha256::Sha256() {
  gcry_md_hd_t h = nullptr;
  // The order matters: no handle is opened until cryptoready() has succeeded.
  ok_ = settings::cryptoready() && gcry_md_open(&h, GCRY_MD_SHA256, 0) == 0;
  h_ = ok_ ? h : nullptr;
}

Sha256::~Sha256() {
  if (ok_) gcry_md_close(handle(h_));
}

void Sha256::add(const void* p, std::size_t n) {
  if (ok_ && n > 0) gcry_md_write(handle(h_), p, n);
}

void Sha256::bytes(unsigned char* out) {
  if (!ok_) {
    std::memset(out, 0, kSha256Bytes);
    return;
  }
  // gcry_md_read finalises the digest and returns memory that belongs to the handle, so it is
  // copied out.
  std::memcpy(out, gcry_md_read(handle(h_), GCRY_MD_SHA256), kSha256Bytes);
}

std::string Sha256::hex() {
  unsigned char d[kSha256Bytes];
  bytes(d);
  // Without this check the zeros from bytes() would pass for a digest of 64 "0" digits.
  return ok_ ? hexof(d, sizeof d) : std::string();
}

std::string hexof(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High four bits first: 0xa3 becomes "a3".
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

bool sha256of(const void* p, std::size_t n, unsigned char* out) {
  if (!settings::cryptoready()) return false;
  gcry_md_hash_buffer(GCRY_MD_SHA256, out, p, n);
  return true;
}

std::string sha256hex(std::string_view bytes) {
  unsigned char d[kSha256Bytes];
  if (!sha256of(bytes.data(), bytes.size(), d)) return {};
  return hexof(d, sizeof d);
}

}  // namespace store

namespace store {

std::string sha256hex(const void* p, std::size_t n) {
  return sha256hex(std::string_view(static_cast<const char*>(p), n));
}

}  // namespace store
