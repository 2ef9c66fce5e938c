#include "store/sys.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace store {

namespace {

int sysopen(const char* path, int flags, int mode) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int sysclose(int fd) {
  return ::close(fd);
}

long sysread(int fd, void* buf, std::size_t n) {
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

long syswrite(int fd, const void* buf, std::size_t n) {
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

long long syslseek(int fd, long long offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int sysfsync(int fd) {
  return ::fsync(fd);
}

int sysftruncate(int fd, long long length) {
  return ::ftruncate(fd, static_cast<off_t>(length));
}

int sysrename(const char* from, const char* to) {
  return ::rename(from, to);
}

int sysunlink(const char* path) {
  return ::unlink(path);
}

int sysfstat(int fd, long long* size, bool* regular, int* perms) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  *size = static_cast<long long>(st.st_size);
  *regular = S_ISREG(st.st_mode);
  *perms = static_cast<int>(st.st_mode & 07777);
  return 0;
}

int sysfchmod(int fd, int perms) {
  return ::fchmod(fd, static_cast<mode_t>(perms));
}

int syssyncdir(const char* path) {
  std::string dir(path);
  std::string::size_type slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
  int fd = sysopen(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  ::close(fd);
  return r;
}

const Sys real = {sysopen,      sysclose,  sysread,   syswrite, syslseek,  sysfsync,
                  sysftruncate, sysrename, sysunlink, sysfstat, sysfchmod, syssyncdir};

// The table in use: the real calls, or a test's faulty ones.
const Sys* current = &real;

}  // namespace

const Sys& realsys() {
  return real;
}

const Sys& sys() {
  return *current;
}

SysScope::SysScope(const Sys& table) : previous_(current) {
  current = &table;
}

SysScope::~SysScope() {
  current = previous_;
}

}  // namespace store
