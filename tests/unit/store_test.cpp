// The data file and the scratch file on small fixtures in a fresh directory: whole records only,
// appends at the record boundary, rewrites in place, deletes by an atomic replace, and every
// failure of the system leaving every whole record readable.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/changes.h"
#include "store/datafile.h"
#include "store/record.h"
#include "support/faults.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using store::DataFile;
using store::Scratch;
using testsupport::bytes;
using testsupport::exists;
using testsupport::filemode;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;
using Mode = store::DataFile::Mode;

// Every offset and limit below is counted in whole records. The eighteen field widths listed
// further down sum to 386, which is why 385 and 387 turn up as the sizes just short of a record
// and just past one.
constexpr std::size_t R = kRecordSize;

// --- faults, as system call tables ---

// Reads hand out at most Cap bytes, as a pipe or a slow device may.
template <std::size_t Cap>
long cappedread(int fd, void* buf, std::size_t n) {
  // A capped read returns a short but positive count, which is not the end of the file. The caller
  // has to go on reading until the record is complete or a read returns 0.
  return sys::real().read(fd, buf, std::min(n, Cap));
}

// The disk is full from byte Limit of any file on.
template <long long Limit>
long fullat(int fd, const void* buf, std::size_t n) {
  // The current offset stands in for how full the disk is, so the limit applies to each file
  // separately and to writes made at the descriptor's own position.
  long long at = sys::real().lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  if (at >= Limit) {
    errno = ENOSPC;
    return -1;
  }
  // A write that crosses the limit is cut short, not refused. With Limit 972, a write of 386 bytes
  // at offset 772 stores 200 and reports 200; only the next write gets ENOSPC. Code under test
  // therefore meets a partial record first and the error second.
  return sys::real().write(fd, buf, std::min<long long>(static_cast<long long>(n), Limit - at));
}

// The device fails to read from byte From of any file on.
template <long long From>
long failreadfrom(int fd, void* buf, std::size_t n) {
  // This works as for the full disk: a read that starts below the limit returns the bytes up to
  // it, and only a read that starts at or past it fails with EIO.
  long long at = sys::real().lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  if (at >= From) {
    errno = EIO;
    return -1;
  }
  return sys::real().read(fd, buf, std::min<long long>(static_cast<long long>(n), From - at));
}

// By the time this is called the written bytes are already in the file, so tests that use it see
// new contents together with a reported failure.
int failfsync(int) {
  errno = EIO;
  return -1;
}

// Neither name is touched, so both the old file and the scratch file are still there when the
// caller learns of the error.
int failrename(const char*, const char*) {
  errno = EIO;
  return -1;
}

// Closes, but reports an error (as NFS may at close).
int failclose(int fd) {
  // The descriptor is really released before the error is reported, so the injected failure leaks
  // nothing and the caller must not close it a second time.
  sys::real().close(fd);
  errno = EIO;
  return -1;
}

// A device that stores the first byte of every write with its case flipped: only a read-back can
// show what the file really holds.
long flipfirst(int fd, const void* buf, std::size_t n) {
  // The caller's buffer is const and must stay as it was, since the point is a difference between
  // it and the file. The flip is made in a copy: 'R' (0x52) is stored as 'r' (0x72).
  std::string copy(static_cast<const char*>(buf), n);
  if (!copy.empty()) copy[0] ^= 0x20;
  return sys::real().write(fd, copy.data(), n);
}

// Starts from the real table so that only the replaced entries misbehave. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything; limits have to be template
// arguments.
sys::Table realwith(void (*change)(sys::Table&)) {
  sys::Table s = sys::real();
  change(s);
  return s;
}

// --- fixtures ---

std::vector<record> numbered(std::size_t n, const std::string& prefix = "R") {
  // Each record carries its index in the code and in several other fields, so codes are unique
  // (R0, R1, R2) and a record that is lost, doubled or out of order changes the compared bytes.
  std::vector<record> rs;
  for (std::size_t k = 0; k < n; ++k) {
    std::string tag = std::to_string(k);
    rs.push_back(makerecord(
        prefix + tag, {"NAME " + tag, "M", tag, "70", "5.9", "BLACK", "BROWN", "THEFT " + tag,
                       "SCAR", "HIGH COURT", "IPC 379", "2 YEARS", "STATION " + tag, "FIR " + tag,
                       "MOTHER", "MOTHER", "01/02/2003"}));
  }
  return rs;
}

// A function that returns a value cannot use ASSERT, so a failed open is recorded and the file is
// still returned. Callers that go on regardless can ask isopen().
std::unique_ptr<DataFile> opened(Mode mode) {
  auto f = std::make_unique<DataFile>();
  EXPECT_FALSE(f->open(mode).failed());
  return f;
}

// The bytes of every record a scan hands out, in order.
std::string scanned(DataFile& f) {
  std::string out;
  record r;
  // Rewinding first lets a test scan the same handle repeatedly, before and after an append,
  // without caring where the last scan stopped.
  EXPECT_TRUE(f.rewind());
  while (f.next(r)) out += bytes(r);
  // next() returns false both at the end and on a read error; only failed() tells a complete scan
  // from one that broke off.
  EXPECT_FALSE(f.failed());
  return out;
}

// Drops every record with the code through a scratch file, as the delete command does.
void deletethrough(const std::string& code) {
  // The ASSERTs below leave only this helper, not the test that called it, so callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE to stop there too.
  auto f = opened(Mode::reading);
  auto s = std::make_unique<Scratch>();
  ASSERT_FALSE(s->open(*f).failed());
  ASSERT_EQ(store::deletebycopying(*f, *s, code.data(), code.size()), store::Copied::replaced);
}

std::string scanfile() {
  auto f = opened(Mode::reading);
  // If the open failed, opened() has already recorded it, and the empty string merely keeps the
  // scan from running on a closed file.
  return f->isopen() ? scanned(*f) : std::string();
}

std::vector<std::string> ids(const std::string& filebytes) {
  std::vector<std::string> out;
  for (const record& r : testsupport::records(filebytes))
    out.emplace_back(r.id, fieldlen(r.id, sizeof r.id));
  return out;
}

// The count includes the entries for "." and ".." and the descriptor opendir itself holds. That
// surplus is the same on each call, so only differences between two counts mean anything.
int openfds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

using testsupport::UmaskScope;

using Store = testsupport::InTempDir;

// --- opening ---

TEST_F(Store, OpenModesOnAnAbsentFileAndOnADirectory) {
  auto f = std::make_unique<DataFile>();
  EXPECT_TRUE(f->open(Mode::reading).absent());
  EXPECT_TRUE(f->open(Mode::update).absent());
  EXPECT_FALSE(exists("filename")) << "only adding may create the file";
  EXPECT_FALSE(f->isopen());

  // The second half puts a directory under the data file's name. Even adding, which may create a
  // file, must refuse it and leave the object closed.
  ASSERT_EQ(mkdir("filename", 0700), 0);
  for (Mode m : {Mode::adding, Mode::reading, Mode::update}) {
    EXPECT_TRUE(f->open(m).failed()) << "a directory is no data file";
    EXPECT_FALSE(f->isopen());
  }
}

TEST_F(Store, AppendToAnAbsentFileCreatesItMode0600) {
  UmaskScope none(0);  // the mode asked for, not what a umask would make of it
  // Copied out of a temporary vector, so the record outlives the expression that made it.
  const record r = numbered(1)[0];
  {
    auto f = opened(Mode::adding);
    // A file just created by the open must scan as empty without an error before anything is
    // appended.
    EXPECT_EQ(scanned(*f), "");
    ASSERT_FALSE(f->append(r).failed());
  }
  EXPECT_EQ(filemode("filename"), 0600);
  EXPECT_EQ(readfile("filename"), bytes(r));

  // An existing file keeps its own mode.
  ASSERT_EQ(chmod("filename", 0640), 0);
  {
    auto f = opened(Mode::adding);
    ASSERT_FALSE(f->append(r).failed());
  }
  EXPECT_EQ(filemode("filename"), 0640);
  EXPECT_EQ(readfile("filename"), bytes(r) + bytes(r));
}

// --- reading ---

TEST_F(Store, FileCutAtEveryLengthYieldsExactlyTheWholeRecords) {
  // Three records and one stray byte let the cut run from an empty file through each partial
  // length to one byte past the third record.
  const std::string whole = bytes(numbered(3)) + "Z";
  const sys::Table tables[] = {
      sys::real(),
      realwith([](sys::Table& s) { s.read = cappedread<1>; }),
      realwith([](sys::Table& s) { s.read = cappedread<7>; }),
      realwith([](sys::Table& s) { s.read = cappedread<385>; }),
      realwith([](sys::Table& s) { s.read = cappedread<387>; }),
  };
  // Each of the 1160 lengths is read through all five tables. Caps of 385 and 387 make the pieces
  // drift against the record boundary by one byte per read, and a cap of 1 needs 386 reads for a
  // record.
  for (std::size_t len = 0; len <= 3 * R + 1; ++len) {
    writefile("filename", whole.substr(0, len));
    for (std::size_t t = 0; t < std::size(tables); ++t) {
      SCOPED_TRACE("table " + std::to_string(t) + ", length " + std::to_string(len));
      sys::Scope scope(tables[t]);
      auto f = opened(Mode::reading);
      std::string got;
      record r;
      while (f->next(r)) got += bytes(r);
      // Integer division drops the partial record: a length of 771 gives 771 / 386 = 1, so exactly
      // the first 386 bytes are expected.
      ASSERT_EQ(got, whole.substr(0, len / R * R));
      EXPECT_FALSE(f->failed());
      EXPECT_FALSE(f->next(r)) << "the end stays the end";
      EXPECT_EQ(scanned(*f), got) << "a second scan after rewind sees the same";
    }
  }
}

TEST_F(Store, FullCapacityFieldsReadBackUnchanged) {
  // Zeroing the whole record first supplies the terminating NUL in the last byte of each field,
  // because the fill below stops one byte short of the width.
  record full;
  std::memset(&full, 0, sizeof full);
  char* fields[] = {full.id,         full.name,       full.age,        full.gender,   full.weight,
                    full.height,     full.haircolor,  full.eyecolor,   full.crime,    full.details,
                    full.court,      full.act,        full.punishment, full.faddress, full.fir,
                    full.emergencyc, full.emergencyr, full.datearr};
  // The widths must stay in the same order as the pointers above and below. A changed field size
  // in the record has to be changed here too, or the fill runs into the neighbouring field.
  const std::size_t widths[] = {10, 30, 6,  10, 20, 20, 20, 20, 40,
                                20, 20, 20, 50, 20, 20, 20, 20, 20};
  // The letter depends on the field as well as the position, so field 0 starts with A and field 1
  // with B. A field read back from its neighbour's place would not compare equal.
  for (std::size_t i = 0; i < 18; ++i) {
    for (std::size_t k = 0; k + 1 < widths[i]; ++k)
      fields[i][k] = static_cast<char>('A' + (i + k) % 26);
  }
  {
    auto f = opened(Mode::adding);
    ASSERT_FALSE(f->append(full).failed());
  }
  auto f = opened(Mode::reading);
  record back;
  ASSERT_TRUE(f->next(back));
  EXPECT_EQ(bytes(back), bytes(full));
  const char* backfields[] = {
      back.id,         back.name,     back.age,   back.gender,     back.weight,     back.height,
      back.haircolor,  back.eyecolor, back.crime, back.details,    back.court,      back.act,
      back.punishment, back.faddress, back.fir,   back.emergencyc, back.emergencyr, back.datearr};
  for (std::size_t i = 0; i < 18; ++i)
    EXPECT_EQ(fieldlen(backfields[i], widths[i]), widths[i] - 1) << "field " << i;
}

TEST_F(Store, RecordWithoutAnyNulIsReadAndCopiedWhole) {
  // A file written by something else: no field ends in the record.
  const std::string hostile(R, 'X');
  // A normal record follows the unterminated one, so the final comparison also covers data after
  // it.
  const std::string kept = bytes(numbered(1)[0]);
  writefile("filename", hostile + kept);
  auto f = opened(Mode::reading);
  record r;
  ASSERT_TRUE(f->next(r));
  EXPECT_EQ(bytes(r), hostile);
  // With no NUL in the field, the length stops at the field's size, 10 for the code, and never
  // runs on into the name.
  EXPECT_EQ(fieldlen(r.id, sizeof r.id), sizeof r.id);
  EXPECT_EQ(fieldlen(r.datearr, sizeof r.datearr), sizeof r.datearr);

  // The delete below asks for nine X's while the field holds ten without an end. Comparing only
  // the first nine bytes would take this for a match and drop the record.
  auto s = std::make_unique<Scratch>();
  ASSERT_FALSE(s->open(*f).failed());
  // A cut code is no match, so nothing is rewritten.
  ASSERT_EQ(store::deletebycopying(*f, *s, "XXXXXXXXX", 9), store::Copied::nomatch);
  EXPECT_EQ(readfile("filename"), hostile + kept);
}

// --- appending ---

TEST_F(Store, AppendAfterAShortTrailingPieceStartsAtTheRecordBoundary) {
  struct Case {
    std::size_t records;
    std::size_t piece;
  };
  // The pieces run from one byte to one short of a record, with and without whole records before
  // them. The last case has no piece at all and must append in the plain way.
  const Case cases[] = {{0, 1}, {0, 385}, {2, 1}, {2, 100}, {2, 385}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, piece of " + std::to_string(c.piece));
    const std::vector<record> old = numbered(c.records);
    writefile("filename", bytes(old) + std::string(c.piece, '\x7f'));
    const record added = makerecord("NEW", {"ADDED"});
    auto f = opened(Mode::adding);
    // The trailing piece is invisible to a scan even before the append has dealt with it.
    EXPECT_EQ(scanned(*f), bytes(old));
    ASSERT_FALSE(f->append(added).failed());
    EXPECT_EQ(readfile("filename"), bytes(old) + bytes(added));
    // The same handle scans again, as the add command does before its next code.
    EXPECT_EQ(scanned(*f), bytes(old) + bytes(added));
    // The second append goes after the first one, not back to the boundary found at open. With two
    // old records and a piece of 100, the file grows from 872 bytes to 1158 and then to 1544.
    ASSERT_FALSE(f->append(old.empty() ? added : old[0]).failed());
    EXPECT_EQ(readfile("filename").size(), (c.records + 2) * R);
  }
}

TEST_F(Store, FailedAppendCutsTheFileBackToItsWholeRecords) {
  struct Case {
    const char* name;
    sys::Table table;
  };
  // The append starts at byte 772, after two records. The limits let through 0, 200 and 385 of its
  // 386 bytes. In the fsync case all 386 arrive, and still the record must go, since the append
  // was reported as failed.
  const Case cases[] = {
      {"disk full at once", realwith([](sys::Table& s) { s.write = fullat<2 * R>; })},
      {"disk full mid-record", realwith([](sys::Table& s) { s.write = fullat<2 * R + 200>; })},
      {"disk full at the last byte", realwith([](sys::Table& s) { s.write = fullat<3 * R - 1>; })},
      {"fsync fails", realwith([](sys::Table& s) { s.fsync = failfsync; })},
  };
  const std::vector<record> old = numbered(2);
  const record added = makerecord("NEW", {"ADDED"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old trailing piece is expected to vanish even when the append fails: the file is cut to
    // its whole records, not restored to its former length.
    writefile("filename", bytes(old) + std::string(100, '\x7f'));
    auto f = opened(Mode::adding);
    {
      // The fault covers the append alone. The scan and the second append then run on the real
      // calls with the same handle, showing that a failure does not spoil it.
      sys::Scope scope(c.table);
      EXPECT_TRUE(f->append(added).failed());
    }
    EXPECT_EQ(readfile("filename"), bytes(old)) << "no partial record may be left at the end";
    EXPECT_EQ(scanned(*f), bytes(old));
    ASSERT_FALSE(f->append(added).failed()) << "the disk has room again";
    EXPECT_EQ(readfile("filename"), bytes(old) + bytes(added));
  }
}

// --- rewriting ---

TEST_F(Store, RewriteChangesOnlyThatRecordAndReadsItBack) {
  const std::vector<record> old = numbered(3);
  // Unlike an append, a rewrite leaves the file's length alone, so this piece must still be there
  // afterwards.
  const std::string piece(50, '\x7f');
  writefile("filename", bytes(old) + piece);
  auto f = opened(Mode::update);
  record r;
  ASSERT_TRUE(f->next(r));
  ASSERT_TRUE(f->next(r));
  ASSERT_EQ(bytes(r), bytes(old[1]));
  // The buffer still holds the second record, the one next() returned last, and that position is
  // what the rewrite uses.
  std::strcpy(r.name, "CHANGED");
  // Taken before the call, because rewritecurrent() puts the record read back from the file into
  // r.
  const std::string changed = bytes(r);
  ASSERT_EQ(f->rewritecurrent(r), store::Rewritten::rewritten);
  EXPECT_EQ(bytes(r), changed);
  EXPECT_EQ(readfile("filename"), bytes(old[0]) + changed + bytes(old[2]) + piece);
  // The scan goes on after the rewritten record, and still ignores the short piece.
  ASSERT_TRUE(f->next(r));
  EXPECT_EQ(bytes(r), bytes(old[2]));
  EXPECT_FALSE(f->next(r));
  EXPECT_FALSE(f->failed());
}

TEST_F(Store, RewriteShowsWhatTheFileHoldsNotWhatWasWritten) {
  const std::vector<record> old = numbered(2);
  writefile("filename", bytes(old));
  auto f = opened(Mode::update);
  record r;
  ASSERT_TRUE(f->next(r));
  // The first record's code R0 is stored as r0 while the write reports full success, so only a
  // read from the file can reveal the difference.
  const sys::Table flipping = realwith([](sys::Table& s) { s.write = flipfirst; });
  {
    sys::Scope scope(flipping);
    ASSERT_EQ(f->rewritecurrent(r), store::Rewritten::rewritten);
  }
  // The uppercase R that was handed over must have been replaced in the buffer by what the file
  // now holds.
  EXPECT_EQ(r.id[0], 'r') << "the buffer must hold the record read back from the file";
  EXPECT_EQ(readfile("filename"), bytes(r) + bytes(old[1]));
}

TEST_F(Store, FailedRewriteIsReported) {
  const std::vector<record> old = numbered(3);
  writefile("filename", bytes(old));
  struct Case {
    const char* name;
    sys::Table table;
    bool unchanged;  // nothing reached the file
  };
  // The second record starts at byte R, so fullat refuses its very first byte and nothing changes.
  // In the other two cases the new bytes may already be in the file, and the test asks only that
  // the rewrite is not reported as done.
  const Case cases[] = {
      {"write fails", realwith([](sys::Table& s) { s.write = fullat<R>; }), true},
      {"fsync fails", realwith([](sys::Table& s) { s.fsync = failfsync; }), false},
      {"read-back fails", realwith([](sys::Table& s) { s.read = failreadfrom<R>; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile("filename", bytes(old));
    auto f = opened(Mode::update);
    record r;
    ASSERT_TRUE(f->next(r));
    ASSERT_TRUE(f->next(r));
    std::strcpy(r.name, "CHANGED");
    // Installed after both next() calls, so the read fault hits the read-back and not the scan. It
    // is declared last and so ends first: the file is closed through the real table.
    sys::Scope scope(c.table);
    const store::Rewritten how = f->rewritecurrent(r);
    EXPECT_NE(how, store::Rewritten::rewritten);
    if (c.unchanged) {
      EXPECT_EQ(how, store::Rewritten::undone);
      EXPECT_EQ(readfile("filename"), bytes(old));
    }
  }

  writefile("filename", bytes(old));
  auto f = opened(Mode::update);
  // The buffer holds a valid record, but it was filled by hand. Without a next() there is no
  // current position to write to, so the rewrite must refuse.
  record r = old[0];
  EXPECT_EQ(f->rewritecurrent(r), store::Rewritten::undone) << "no record has been read yet";
  EXPECT_EQ(readfile("filename"), bytes(old));
}

// --- deleting ---

TEST_F(Store, DeleteByCopyingDropsEveryMatchKeepsOrderAndMode) {
  struct Case {
    const char* code;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"A", {"B", "a", "AB", "C"}},  // every record with the code, and only byte-equal ones
      {"a", {"A", "B", "A", "AB", "C", "A"}},
      {"AB", {"A", "B", "A", "a", "C", "A"}},
      {"Z", {"A", "B", "A", "a", "AB", "C", "A"}},  // nothing matches: nothing is rewritten
  };
  // The code A occurs first, in the middle and last, so a match is dropped at both ends of the
  // file. The entries a and AB catch a comparison that ignores case or looks only at a prefix.
  const std::vector<std::string> all = {"A", "B", "A", "a", "AB", "C", "A"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string file;
    std::string expected;
    for (std::size_t k = 0; k < all.size(); ++k) {
      // The name carries the position, so the three records with code A are distinguishable and a
      // swap among them would show in the byte comparison.
      record r = makerecord(all[k], {"NAME " + std::to_string(k)});
      file += bytes(r);
      if (all[k] != c.code) expected += bytes(r);
    }
    // The 200 stray bytes tell a rewritten file from an untouched one: they are gone after a
    // replace and still there when nothing matched.
    const std::string before = file + std::string(200, '\x7f');
    writefile("filename", before, 0640);
    const bool matches = expected != file;
    {
      auto f = opened(Mode::update);
      auto s = std::make_unique<Scratch>();
      ASSERT_FALSE(s->open(*f).failed());
      EXPECT_TRUE(exists("temp"));
      ASSERT_EQ(store::deletebycopying(*f, *s, c.code, std::strlen(c.code)),
                matches ? store::Copied::replaced : store::Copied::nomatch);
      // After a replace the old file stays open, its lock given back, until it is closed; a
      // delete that dropped nothing has closed it.
      EXPECT_EQ(f->isopen(), matches && sys::openfiles() == sys::OpenFiles::replaceable);
      // Opened while the first handle is still in scope, so the lock must have been released by
      // the delete itself and not by a destructor.
      store::DataFile other;
      EXPECT_FALSE(other.open(Mode::update).failed()) << "the lock is given back";
    }
    // The short piece goes with a rewrite; without one the file is as it was.
    EXPECT_EQ(readfile("filename"), matches ? expected : before);
    EXPECT_EQ(ids(readfile("filename")), c.kept);
    EXPECT_EQ(filemode("filename"), 0640);
    EXPECT_FALSE(exists("temp"));
  }
}

// A code that no record has is found out by reading alone: no scratch file, no write, no copy.
TEST_F(Store, DeleteOfACodeNobodyHasWritesNothing) {
  // A little over three blocks, so the search for a match has to cross several block boundaries
  // before it can say that there is none.
  const std::string before = bytes(numbered(3 * store::kBlockRecords + 7)) + "tail";
  writefile("filename", before, 0640);
  {
    DataFile first;  // so that the station's lock file is there already, made once for all
    ASSERT_FALSE(first.open(Mode::update).failed());
  }
  // Declared after the fixture and the first open, so their writes are not counted. With no plan
  // it injects no fault and only counts.
  faults::Injector counted;
  {
    DataFile data;
    // deletematching() is given a file that is not open and does the opening itself, unlike
    // deletebycopying().
    EXPECT_EQ(store::deletematching(data, "NOBODY", 6).how, store::Removed::nomatch);
  }
  for (faults::Kind k :
       {faults::Kind::write, faults::Kind::copyrange, faults::Kind::fsync, faults::Kind::fchmod,
        faults::Kind::fchown, faults::Kind::unlink, faults::Kind::rename})
    EXPECT_EQ(counted.calls(k), 0) << faults::name(k);
  EXPECT_EQ(readfile("filename"), before);
  EXPECT_FALSE(exists("temp"));
}

// What lies before the first match is copied inside the kernel, or through the delete's own buffer
// where the file system cannot; the rest record by record. The result is the same either way, and
// keeps the register's mode.
TEST_F(Store, DeleteCopiesWhatPrecedesTheFirstMatchInsideTheKernelOrThroughItsBuffer) {
  const std::size_t n = 3 * store::kBlockRecords + 7;
  // These are the edge positions for the part copied in bulk: nothing before the match, a single
  // record, exactly one block, and everything but the last record.
  const std::vector<std::size_t> firsts = {0, 1, store::kBlockRecords, n - 1};
  for (bool kernel : {true, false}) {
    for (std::size_t first : firsts) {
      SCOPED_TRACE(std::string(kernel ? "in the kernel" : "through the buffer") + ", first match " +
                   std::to_string(first));
      std::vector<record> rs = numbered(n);
      std::string expected;
      for (std::size_t k = 0; k < n; ++k) {
        // Further matches after the first make the record-by-record part both keep and drop. With
        // first at 1, records 1, 101, 202 and so on go; with first at n - 1 there is only the one.
        if (k == first || (k > first && k % 101 == 0))
          std::strcpy(rs[k].id, "DEL");
        else
          expected += bytes(rs[k]);
      }
      writefile("filename", bytes(rs) + "tail", 0640);
      std::vector<faults::Fault> plan;
      // Making the range copy unsupported forces the fallback through the buffer, whatever the
      // file system under the test can do.
      if (!kernel) plan.push_back({faults::Kind::copyrange, 0, faults::Effect::unsupported});
      faults::Injector inj(plan);
      {
        DataFile data;
        EXPECT_EQ(store::deletematching(data, "DEL", 3).how, store::Removed::removed);
      }
      // The attempt counts even when it is answered as unsupported, so the expectation is the same
      // for both ways. With the first match at record 0 there is nothing to copy in bulk and no
      // call may be made.
      EXPECT_EQ(inj.calls(faults::Kind::copyrange) > 0, first > 0) << "nothing precedes it";
      EXPECT_EQ(readfile("filename"), expected);
      EXPECT_EQ(filemode("filename"), 0640);
      EXPECT_FALSE(exists("temp"));
    }
  }
}

TEST_F(Store, DeletingTheOnlyRecordsLeavesAnEmptyFile) {
  // Both records match and the three stray bytes are no record, so nothing is left to keep. The
  // file must stay, with length 0, not be removed.
  writefile("filename", bytes(makerecord("A")) + bytes(makerecord("A")) + "xyz");
  ASSERT_NO_FATAL_FAILURE(deletethrough("A"));
  EXPECT_TRUE(exists("filename"));
  EXPECT_EQ(readfile("filename"), "");
  EXPECT_FALSE(exists("temp"));
}

TEST_F(Store, StaleScratchFileIsEmptiedAndTakesTheDataFilesMode) {
  const std::vector<record> old = numbered(3);
  writefile("filename", bytes(old), 0600);
  // The leftover is longer than the 772 bytes the delete will keep. Were it not emptied, its tail
  // would end up in the data file after the rename, and so would its wider mode.
  writefile("temp", std::string(5000, 'j'), 0666);
  ASSERT_NO_FATAL_FAILURE(deletethrough("R1"));
  EXPECT_EQ(readfile("filename"), bytes(old[0]) + bytes(old[2]));
  EXPECT_EQ(filemode("filename"), 0600);
  EXPECT_FALSE(exists("temp"));
}

TEST_F(Store, ScratchFileLeftUnusedIsRemoved) {
  writefile("filename", bytes(numbered(2)));
  {
    auto f = opened(Mode::reading);
    // Declared after the data file, so it is destroyed first; its destructor is what removes temp
    // when no delete has used it.
    auto s = std::make_unique<Scratch>();
    ASSERT_FALSE(s->open(*f).failed());
    EXPECT_TRUE(exists("temp"));
  }
  EXPECT_FALSE(exists("temp"));
  EXPECT_EQ(readfile("filename"), bytes(numbered(2)));
}

TEST_F(Store, DirectoryNamedTempStopsTheDelete) {
  const std::string old = bytes(numbered(2));
  writefile("filename", old, 0640);
  ASSERT_EQ(mkdir("temp", 0700), 0);
  {
    auto f = opened(Mode::reading);
    auto s = std::make_unique<Scratch>();
    EXPECT_TRUE(s->open(*f).why == store::Failure::Why::notregular);
    EXPECT_FALSE(s->isopen());
  }
  EXPECT_EQ(readfile("filename"), old);
  EXPECT_EQ(filemode("filename"), 0640);
  // The refused directory must still be there: cleaning up after a failed open may not remove what
  // the scratch file did not create.
  struct stat st;
  ASSERT_EQ(lstat("temp", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Store, SymlinkNamedTempIsNotFollowed) {
  const std::string old = bytes(numbered(2));
  writefile("filename", old);
  writefile("victim", "keep me");
  // The first link points at an existing file, which following would empty; the second at nothing,
  // which following would create.
  for (const char* target : {"victim", "created"}) {
    SCOPED_TRACE(target);
    // Clears the link left by the previous round. In the first round there is none, and the
    // failure does not matter.
    unlink("temp");
    ASSERT_EQ(symlink(target, "temp"), 0);
    {
      auto f = opened(Mode::reading);
      auto s = std::make_unique<Scratch>();
      EXPECT_TRUE(s->open(*f).why == store::Failure::Why::notregular);
    }
    EXPECT_EQ(readfile("victim"), "keep me");
    EXPECT_FALSE(exists("created"));
    EXPECT_EQ(readfile("filename"), old);
    struct stat st;
    ASSERT_EQ(lstat("temp", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is not ours to remove";
  }
}

TEST_F(Store, FailedDeleteLeavesTheDataFileAsItWasAndRemovesTemp) {
  // Large enough that the copy flushes a whole block before the rest.
  const std::string old = bytes(numbered(store::kBlockRecords + 10)) + "tail";
  struct Case {
    const char* name;
    sys::Table table;
  };
  // The limits are per file offset, so the write faults strike the scratch file at its start,
  // inside the first block, and three records into the rest. That rest is nine records long, since
  // one of the block's worth plus ten is dropped.
  const Case cases[] = {
      {"disk full at once", realwith([](sys::Table& s) { s.write = fullat<0>; })},
      {"disk full in the first block",
       realwith([](sys::Table& s) { s.write = fullat<store::kBlockBytes / 2>; })},
      {"disk full in the last piece",
       realwith([](sys::Table& s) { s.write = fullat<store::kBlockBytes + 3 * R>; })},
      {"data file unreadable midway", realwith([](sys::Table& s) { s.read = failreadfrom<R>; })},
      {"data file unreadable in the second block",
       realwith([](sys::Table& s) { s.read = failreadfrom<store::kBlockBytes + R>; })},
      {"fsync fails", realwith([](sys::Table& s) { s.fsync = failfsync; })},
      {"close reports an error", realwith([](sys::Table& s) { s.close = failclose; })},
      {"rename fails", realwith([](sys::Table& s) { s.rename = failrename; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile("filename", old, 0640);
    {
      auto f = opened(Mode::reading);
      auto s = std::make_unique<Scratch>();
      // The scratch file is opened before the fault is installed, so the failure comes from the
      // delete and not from the preparation.
      ASSERT_FALSE(s->open(*f).failed());
      sys::Scope scope(c.table);
      EXPECT_EQ(store::deletebycopying(*f, *s, "R3", 2), store::Copied::failed);
      // Checked while the scratch object is still alive, so the removal cannot be the work of its
      // destructor.
      EXPECT_FALSE(exists("temp")) << "removed as soon as the delete failed";
    }
    EXPECT_FALSE(exists("temp"));
    EXPECT_EQ(readfile("filename"), old);
    EXPECT_EQ(filemode("filename"), 0640);
  }
}

// --- across blocks ---

class Blocks : public testsupport::InTempDir, public ::testing::WithParamInterface<std::size_t> {};

// The cap is a template argument and must be known at compile time, so the run-time parameter can
// only choose between prepared values. Any value but 1000 gives the real calls.
sys::Table readsof(std::size_t cap) {
  sys::Table s = sys::real();
  if (cap == 1000) s.read = cappedread<1000>;
  return s;
}

TEST_P(Blocks, ScanRewriteAndDeleteAcrossBlockBoundaries) {
  // In the capped run, 1000 bytes hold two records and 228 bytes of a third, so reads end in the
  // middle of records as well as of blocks.
  sys::Table table = readsof(GetParam());
  sys::Scope scope(table);
  const std::size_t n = 3 * store::kBlockRecords + 5;
  const std::size_t b = store::kBlockRecords;
  std::vector<record> rs = numbered(n);
  writefile("filename", bytes(rs) + "short");
  EXPECT_EQ(scanfile(), bytes(rs));

  // Rewrite at both sides of every block edge; the scan goes on with the right record each time.
  const std::vector<std::size_t> edges = {0, b - 1, b, 2 * b - 1, 2 * b, 3 * b, n - 1};
  {
    auto f = opened(Mode::update);
    record r;
    std::size_t k = 0;
    while (f->next(r)) {
      ASSERT_EQ(bytes(r), bytes(rs[k])) << "record " << k;
      if (std::find(edges.begin(), edges.end(), k) != edges.end()) {
        std::strcpy(r.name, "REWRITTEN");
        // The expectation is updated along with the file, so the later comparison covers rewritten
        // and untouched records alike.
        rs[k] = r;
        ASSERT_EQ(f->rewritecurrent(r), store::Rewritten::rewritten) << "record " << k;
        EXPECT_EQ(bytes(r), bytes(rs[k]));
      }
      ++k;
    }
    EXPECT_EQ(k, n);
    EXPECT_FALSE(f->failed());
  }
  EXPECT_EQ(readfile("filename"), bytes(rs) + "short");

  // Drop the records at the edges and every 97th; the rest keep their order.
  std::vector<std::size_t> drop = edges;
  // Some indexes, such as 0, appear twice in the list. That is harmless, since it is only searched
  // for membership.
  for (std::size_t k = 0; k < n; k += 97) drop.push_back(k);
  std::string expected;
  for (std::size_t k = 0; k < n; ++k) {
    if (std::find(drop.begin(), drop.end(), k) != drop.end())
      std::strcpy(rs[k].id, "DEL");
    else
      expected += bytes(rs[k]);
  }
  writefile("filename", bytes(rs));
  ASSERT_NO_FATAL_FAILURE(deletethrough("DEL"));
  EXPECT_EQ(readfile("filename"), expected);
  EXPECT_EQ(scanfile(), expected);
}

TEST_P(Blocks, DeleteKeepingExactlyWholeBlocks) {
  sys::Table table = readsof(GetParam());
  sys::Scope scope(table);
  std::vector<record> rs = numbered(2 * store::kBlockRecords + 3);
  std::string expected;
  for (std::size_t k = 0; k < rs.size(); ++k) {
    // One drop in the first block, one in the second and the final record: 2b + 3 records less 3
    // leave exactly 2b. After the first drop, the kept records no longer line up with the blocks
    // they are read in.
    if (k == 5 || k == store::kBlockRecords + 1 || k == rs.size() - 1)
      std::strcpy(rs[k].id, "DEL");
    else
      expected += bytes(rs[k]);
  }
  // Guards the premise of the test: the output must fill its last block exactly, leaving no
  // remainder to write at the end.
  ASSERT_EQ(expected.size(), store::kBlockBytes * 2);
  writefile("filename", bytes(rs));
  ASSERT_NO_FATAL_FAILURE(deletethrough("DEL"));
  EXPECT_EQ(readfile("filename"), expected);
}

INSTANTIATE_TEST_SUITE_P(Reads, Blocks, ::testing::Values(0, 1000),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           // The suffixes are letters and digits only, as googletest requires for
                           // parameterized test names.
                           return i.param ? std::string("InPiecesOf1000") : std::string("Whole");
                         });

// --- descriptors ---

TEST_F(Store, EveryDescriptorIsClosedOnEveryPath) {
  const int before = openfds();
  // Catches the -1 of a failed count, which would otherwise compare equal to another failed count
  // and let the test pass unseen.
  ASSERT_GT(before, 0);
  {
    auto f = std::make_unique<DataFile>();
    EXPECT_TRUE(f->open(Mode::reading).absent());
    ASSERT_EQ(mkdir("filename", 0700), 0);
    // Opened, then refused as no regular file.
    EXPECT_TRUE(f->open(Mode::reading).why == store::Failure::Why::notregular);
    ASSERT_EQ(rmdir("filename"), 0);
    // Creates the data file afresh; the record A appended next is also what the two later blocks
    // work on.
    ASSERT_FALSE(f->open(Mode::adding).failed());
    ASSERT_FALSE(f->append(makerecord("A")).failed());
    ASSERT_FALSE(f->open(Mode::update).failed());  // a second open closes the first
    ASSERT_FALSE(f->open(Mode::reading).failed());
    ASSERT_EQ(mkdir("temp", 0700), 0);
    auto s = std::make_unique<Scratch>();
    EXPECT_TRUE(s->open(*f).why == store::Failure::Why::notregular);
    ASSERT_EQ(rmdir("temp"), 0);
  }
  EXPECT_EQ(openfds(), before);
  {
    auto f = opened(Mode::reading);
    auto s = std::make_unique<Scratch>();
    ASSERT_FALSE(s->open(*f).failed());
    // With rename failing, the delete gets as far as a finished scratch file, so both files have
    // been in use when it gives up.
    sys::Table table = realwith([](sys::Table& t) { t.rename = failrename; });
    sys::Scope scope(table);
    EXPECT_EQ(store::deletebycopying(*f, *s, "A", 1), store::Copied::failed);
  }
  EXPECT_EQ(openfds(), before);
  {
    auto f = opened(Mode::reading);
    auto s = std::make_unique<Scratch>();
    ASSERT_FALSE(s->open(*f).failed());
    // This succeeds only if record A survived the failed attempt before it, and it covers the
    // descriptors on the path where the replace goes through.
    EXPECT_EQ(store::deletebycopying(*f, *s, "A", 1), store::Copied::replaced);
  }
  EXPECT_EQ(openfds(), before);
}

}  // namespace
