// backup: a copy of the register's whole records taken under its lock, written beside DEST and
// renamed into place, with the count and the SHA-256 of the copy.
#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "admin.h"
#include "settings/passwordhash.h"
#include "store/atomicfile.h"

namespace admin {

namespace {

// Closes the digest however the copy ends.
class Sha256 {
 public:
  Sha256() { ok_ = settings::cryptoready() && gcry_md_open(&h_, GCRY_MD_SHA256, 0) == 0; }
  ~Sha256() {
    if (ok_) gcry_md_close(h_);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool ok() const { return ok_; }
  void add(const void* p, std::size_t n) { gcry_md_write(h_, p, n); }
  std::string hex() {
    const unsigned char* d = gcry_md_read(h_, GCRY_MD_SHA256);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA256); ++i) {
      std::snprintf(two, sizeof two, "%02x", d[i]);
      out += two;
    }
    return out;
  }

 private:
  gcry_md_hd_t h_ = nullptr;
  bool ok_ = false;
};

}  // namespace

int backupregister(const Args& args) {
  Options o;
  std::string why;
  if (!o.parse(args, {}, {}, why)) return usage(kBackup, why);
  if (o.operands().size() != 1) return usage(kBackup, "give the file to write, DEST");
  const std::string dest = o.operands()[0];

  Sha256 digest;
  if (!digest.ok()) {
    fail(dest, "libgcrypt cannot compute a SHA-256; nothing was written");
    return kRefused;
  }
  const char* const nothing = "; nothing was written";
  // Before the register's lock: a FIFO's open waits for its reader.
  Destination copy;
  if (!copy.open(dest, nothing)) return kRefused;
  Waiting waiting;
  store::DataFile file(&waiting);
  long long count = 0;
  bool streamed = false;
  {
    // The copy reads without a pause, so it holds the shared lock from its first block to its
    // last: one state of the register, no change half in.
    if (!openregister(file)) return kUsage;
    int err = 0;
    count = copyrecords(file, copy.fd(), err,
                        [&digest](const char* p, std::size_t n) { digest.add(p, n); });
    if (scanfailed(file)) return kUsage;
    file.close();
    streamed = copy.stream();
    if (err == 0) err = copy.commit();
    if (err != 0) {
      fail(dest, std::string("cannot be written: ") + std::strerror(err));
      return kRefused;
    }
  }
  // Written into a device or a FIFO (standard output, say), the copy is all that goes there.
  std::fprintf(streamed ? stderr : stdout, "%s record%s, %s bytes\n%s  %s\n",
               std::to_string(count).c_str(), count == 1 ? "" : "s",
               std::to_string(count * static_cast<long long>(kRecordSize)).c_str(),
               digest.hex().c_str(), dest.c_str());
  return kDone;
}

const Subcommand kBackup = {
    "backup", "backup DEST",
    "Copies the register's whole records to DEST under the register's lock, so no change is\n"
    "half in the copy: written to a temporary file beside DEST, synced, renamed over DEST, with\n"
    "mode 0600. Prints the count of records and bytes, then the SHA-256 of the copy and its\n"
    "name as sha256sum prints them (so sha256sum -c can check it later). A trailing piece\n"
    "shorter than a record is left out and told.\n"
    "A character device or a FIFO as DEST, or a symbolic link to one (/dev/stdout), is written\n"
    "straight into, and the count and SHA-256 go to standard error. The register itself (by\n"
    "another name or a hard link too), a directory and a symbolic link to anything else are\n"
    "refused.\n"
    "\n"
    "Exit status: 0 done, 1 not written, 2 a usage error or no readable register.\n",
    backupregister};

}  // namespace admin
