// SHA-256 over libgcrypt, for every digest the programs print or keep (backups, the journal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace store {

constexpr std::size_t kSha256Bytes = 32;

// A running digest; closed however the work that feeds it ends.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // False when libgcrypt cannot compute one (too old, or no memory): nothing else may be called.
  bool ok() const { return ok_; }
  void add(const void* p, std::size_t n);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The digest of everything added: 32 bytes at `out`, or as lower-case hex. Either ends it: the
  // digest takes no more bytes after it.
  void bytes(unsigned char* out);
  std::string hex();

 private:
  void* h_ = nullptr;
  bool ok_ = false;
};

// The 32-byte SHA-256 of n bytes at `out`, in one call that makes no digest object: libgcrypt
// gathers entropy each time it opens one, which under Windows asks the window system a dozen
// things, far more than hashing a record costs. False when libgcrypt cannot compute it.
bool sha256of(const void* p, std::size_t n, unsigned char* out);
// Lower-case hex of n bytes.
std::string hexof(const unsigned char* p, std::size_t n);
// SHA-256 of the bytes as lower-case hex; "" when libgcrypt cannot compute it.
std::string sha256hex(std::string_view bytes);
std::string sha256hex(const void* p, std::size_t n);

}  // namespace store
