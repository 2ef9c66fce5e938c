// The store's pieces the administrator's tool stands on: a file that appears only whole (swept
// through every fault of its calls), an append of several records that puts in all or none, the
// length of a trailing piece, and a settings read that never creates the file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "store/atomicfile.h"
#include "store/datafile.h"
#include "support/faults.h"
#include "support/testsupport.h"

namespace {

using store::AtomicFile;
using testsupport::bytes;
using testsupport::listing;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

// Runs the store and the settings reader on real files in a temporary directory and compares the
// bytes left on disk with what the calls reported. In the sweeps, a faults::Injector lives in a
// block of its own around the calls under test, so the checks after that block read the disk
// undisturbed. Each turn of a sweep first puts its starting state back, then applies one fault
// given by kind, call number and effect. Where an append is the target, the DataFile is opened
// before the injector is made, so the open itself does not meet the fault.
class AdminStore : public testsupport::InTempDir {};

using Replace = AtomicFile::Replace;

// Creates, writes and commits `text` at "target"; 0 or the first errno.
int place(const std::string& text, Replace replace = Replace::existing) {
  // Each step runs only while the one before it succeeded, so the errno returned is that of the
  // first failure.
  AtomicFile f;
  sys::Err err = f.create("target");
  if (!err.failed()) err = f.write(text.data(), text.size() / 2);
  // The text goes in two calls so that a fault on the second write has something to hit. 5000
  // bytes go as 2500 and 2500; an odd length puts its extra byte in the second half.
  if (!err.failed()) err = f.write(text.data() + text.size() / 2, text.size() - text.size() / 2);
  if (!err.failed()) err = f.commit(replace);
  return err.no();
}

TEST_F(AdminStore, AnAtomicFileIsEitherWholeInPlaceOrNotThereAtAll) {
  const std::string old = "the file as it was\n";
  const std::string text(5000, 'n');
  // The second open and fsync are the directory's, which makes the rename durable.
  const faults::Kind kinds[] = {
      faults::Kind::open,   faults::Kind::write,  faults::Kind::fsync,
      faults::Kind::close,  faults::Kind::rename, faults::Kind::renamenoreplace,
      faults::Kind::fchmod,
  };
  // Both ways of committing meet each combination, though a given commit need not make every kind
  // of call. A fault that is never reached must simply leave a successful run.
  for (Replace replace : {Replace::existing, Replace::never}) {
    for (faults::Kind kind : kinds) {
      for (faults::Effect effect : {faults::Effect::eio, faults::Effect::torn,
                                    faults::Effect::eintr, faults::Effect::unsupported}) {
        for (long nth = 1; nth <= 2; ++nth) {
          const faults::Fault fault = {kind, nth, effect};
          SCOPED_TRACE(faults::describe(fault) +
                       (replace == Replace::never ? ", never replacing" : ", replacing"));
          std::remove("target");
          if (replace == Replace::existing) writefile("target", old);
          int err;
          // Read while the injector still lives; it tells a failure caused by the fault from one
          // that came from nowhere.
          bool hit;
          {
            faults::Injector faulty({fault});
            err = place(text, replace);
            hit = faulty.hit(kind);
          }
          // Success covers a fault that was never reached as well as one that was overcome by
          // trying again or by another way. Either way the whole text must be there, readable and
          // writable by the owner alone.
          if (err == 0) {
            EXPECT_EQ(readfile("target"), text);
            EXPECT_EQ(testsupport::filemode("target"), 0600);
          } else {
            EXPECT_TRUE(hit) << "failed with " << err << " where no call failed";
            if (replace == Replace::existing) {
              // This holds for a fault at the directory's fsync too, which comes after the rename:
              // a failure may not be reported with the new text already in place.
              EXPECT_EQ(readfile("target"), old) << "the old file stays";
            } else {
              EXPECT_FALSE(testsupport::exists("target")) << "nothing is left under the name";
            }
          }
          // The directory may hold the target and nothing else, so a temporary file left by any of
          // the failed steps shows up as one entry too many.
          std::vector<std::string> left = listing();
          EXPECT_EQ(left.size(), testsupport::exists("target") ? 1u : 0u)
              << "a temporary file is left: " << (left.empty() ? "" : left.back());
        }
      }
    }
  }
}

TEST_F(AdminStore, AnAtomicFileThatMayNotReplaceLeavesAnExistingOneAlone) {
  writefile("target", "someone's");
  // The refusal must come as EEXIST, which lets a caller tell a name already taken from a failing
  // disk.
  EXPECT_EQ(place("mine", Replace::never), EEXIST);
  EXPECT_EQ(readfile("target"), "someone's");
  EXPECT_EQ(listing(), std::vector<std::string>{"target"});
  // Placed, then taken back by a caller whose next step failed.
  std::remove("target");
  AtomicFile f;
  ASSERT_EQ(f.create("target").no(), 0);
  ASSERT_EQ(f.write("x", 1).no(), 0);
  ASSERT_EQ(f.commit(Replace::never).no(), 0);
  EXPECT_EQ(readfile("target"), "x");
  // unplace() works after a successful commit: it removes the file that was just put under the
  // name, and the directory ends up empty.
  EXPECT_EQ(f.unplace().no(), 0);
  EXPECT_TRUE(listing().empty());
}

TEST_F(AdminStore, AppendOfSeveralRecordsPutsInAllOrNone) {
  const std::vector<record> old = {makerecord("A1", {"ONE"}), makerecord("A2", {"TWO"})};
  const std::vector<record> added = {makerecord("B1", {"NEW"}), makerecord("B2", {"NEWER"}),
                                     makerecord("B3", {"NEWEST"})};
  // The second write may never happen if the three records go out in one call, which is why the
  // check at the end of the loop asks whether the fault was hit.
  const std::vector<faults::Fault> cases = {
      {faults::Kind::write, 1, faults::Effect::eio},
      {faults::Kind::write, 1, faults::Effect::torn},
      {faults::Kind::write, 1, faults::Effect::shortcount},
      {faults::Kind::write, 2, faults::Effect::enospc},
      {faults::Kind::fsync, 1, faults::Effect::eio},
      {faults::Kind::fstat, 1, faults::Effect::eio},
      {faults::Kind::lseek, 1, faults::Effect::eio},
  };
  for (const faults::Fault& fault : cases) {
    SCOPED_TRACE(faults::describe(fault));
    // The register starts with a trailing piece of 7 bytes. A successful append must write over
    // it, since the result is compared with five whole records and nothing between them.
    writefile("filename", bytes(old) + "a piece");
    store::DataFile file;
    ASSERT_FALSE(file.open(store::DataFile::Mode::adding).failed());
    bool ok;
    bool hit;
    {
      // Made after the open, so the first write, fsync, fstat or lseek counted is one made by the
      // append.
      faults::Injector faulty({fault});
      ok = !file.append(added.data(), added.size()).failed();
      hit = faulty.hit(fault.kind);
    }
    std::vector<record> all = old;
    all.insert(all.end(), added.begin(), added.end());
    if (ok) {
      EXPECT_EQ(readfile("filename"), bytes(all));
    } else {
      // Only whole records are compared here, because a failed append may leave a trailing piece
      // behind the two old ones.
      EXPECT_EQ(bytes(testsupport::records(readfile("filename"))), bytes(old))
          << "none of the three is in, not even in part";
    }
    // A short count is left out: the remaining bytes can be written by a further call, so the
    // append may rightly succeed.
    if (hit && fault.effect != faults::Effect::shortcount) {
      EXPECT_FALSE(ok) << "a failed call is never told as an append";
    }
  }
}

// Appends `added` in two pieces as an import does; whether it was committed.
bool longappend(store::DataFile& file, const std::vector<record>& added) {
  // The chain stops at the first step that fails, and the caller must then call abandonappend().
  // `added` must not be empty, as its size less one is the length of the second piece: three
  // records go as one and two.
  return !file.beginappend().failed() && !file.appendmore(added.data(), 1).failed() &&
         !file.appendmore(added.data() + 1, added.size() - 1).failed() &&
         !file.commitappend().failed();
}

TEST_F(AdminStore, ALongAppendIsAllOrNothingThroughEveryFault) {
  const std::vector<record> old = {makerecord("A1", {"ONE"}), makerecord("A2", {"TWO"})};
  const std::vector<record> added = {makerecord("B1", {"NEW"}), makerecord("B2", {"NEWER"}),
                                     makerecord("B3", {"NEWEST"})};
  std::vector<record> all = old;
  all.insert(all.end(), added.begin(), added.end());
  // The directory's syncs are among the opens, fsyncs and closes.
  const faults::Kind kinds[] = {faults::Kind::open,  faults::Kind::write,  faults::Kind::fsync,
                                faults::Kind::close, faults::Kind::unlink, faults::Kind::lseek,
                                faults::Kind::fstat};
  for (faults::Kind kind : kinds) {
    for (faults::Effect effect : {faults::Effect::eio, faults::Effect::torn}) {
      // A torn effect is tried on writes alone; the other kinds are swept with an outright error.
      if (effect == faults::Effect::torn && kind != faults::Kind::write) continue;
      for (long nth = 1; nth <= 3; ++nth) {
        const faults::Fault fault = {kind, nth, effect};
        SCOPED_TRACE(faults::describe(fault));
        writefile("filename", bytes(old));
        bool ok;
        {
          store::DataFile file;
          ASSERT_FALSE(file.open(store::DataFile::Mode::adding).failed());
          faults::Injector faulty({fault});
          ok = longappend(file, added);
          // The injector is still in force here, so a later call number can also fail the cut that
          // takes the records back out.
          if (!ok) file.abandonappend();
        }
        // A note that a failed cut left is taken up by the next open for a change.
        {
          store::DataFile again;
          ASSERT_FALSE(again.open(store::DataFile::Mode::update).failed());
        }
        // Unlike the single append, no trailing piece is tolerated: the bytes must match exactly.
        // A commit that was reported as done must also survive the open for a change, which may
        // not cut it back.
        EXPECT_EQ(readfile("filename"), bytes(ok ? all : old));
        EXPECT_EQ(listing(), std::vector<std::string>{"filename"}) << "the note is gone";
      }
    }
  }
}

TEST_F(AdminStore, AnAppendThatAKillStoppedIsCutBackAtTheNextOpenForAChange) {
  const std::vector<record> old = {makerecord("A1", {"ONE"})};
  const std::vector<record> added = {makerecord("B1", {"NEW"}), makerecord("B2", {"NEWER"})};
  for (store::DataFile::Mode next :
       {store::DataFile::Mode::adding, store::DataFile::Mode::update}) {
    writefile("filename", bytes(old));
    // A process that dies in the middle: nothing of it runs after the append's first piece.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      store::DataFile file;
      const bool begun = !file.open(store::DataFile::Mode::adding).failed() &&
                         !file.beginappend().failed() &&
                         !file.appendmore(added.data(), added.size()).failed();
      // _exit runs no destructors, so the child's DataFile gets no chance to abandon the append or
      // remove its note.
      _exit(begun ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // One old record and the two added ones are on disk, uncommitted, before anything tries to
    // recover.
    ASSERT_EQ(readfile("filename").size(), 3 * kRecordSize);
    {
      // The reader has a block of its own so that it is gone, with its lock, before the same
      // register is opened for a change.
      store::DataFile reading;
      ASSERT_FALSE(reading.open(store::DataFile::Mode::reading).failed());
      EXPECT_EQ(reading.cutback(), 0) << "a scan under the shared lock cuts nothing";
      EXPECT_TRUE(store::appendnoted());
    }
    store::DataFile file;
    ASSERT_FALSE(file.open(next).failed());
    // Three records are cut back to one, so the amount removed is the length of two.
    EXPECT_EQ(file.cutback(), static_cast<long long>(2 * kRecordSize));
    EXPECT_EQ(readfile("filename"), bytes(old));
    EXPECT_FALSE(store::appendnoted());
    file.close();
    // A note made for another file (the register replaced since) cuts nothing.
    writefile("filename.append", "vardock-append 0 1\n");
    // The note gives length 0 and inode number 1. Obeyed, it would empty the register; it must be
    // dropped because the inode is not this file's.
    ASSERT_FALSE(file.open(next).failed());
    EXPECT_EQ(file.cutback(), 0);
    EXPECT_EQ(readfile("filename"), bytes(old));
    EXPECT_FALSE(store::appendnoted());
    file.close();
  }
}

// A listener that counts what it is told.
struct Told : store::Listener {
  // Raised by unlocked() alone, so waiting for a lock does not disturb the count.
  int times = 0;
  void waiting() override {}
  void unlocked() override { ++times; }
};

TEST_F(AdminStore, AFileSystemWithoutLocksIsReadButNotChanged) {
  const std::vector<record> old = {makerecord("A1", {"ONE"}), makerecord("A2", {"TWO"})};
  writefile("filename", bytes(old));
  // Call number 0 picks out no single call: the reading open and both later opens for a change
  // must meet ENOLCK, so the fault stays in force for the whole test.
  faults::Injector nolocks({{faults::Kind::lock, 0, faults::Effect::enolck}});
  Told told;
  store::DataFile file(&told);
  ASSERT_FALSE(file.open(store::DataFile::Mode::reading).failed());
  std::vector<record> read;
  while (const record* r = file.next()) {
    read.push_back(*r);
    // Pausing after each record gives the scan many chances to repeat the notice or lose its
    // place. The record is copied first, so nothing depends on the pointer after the pause.
    file.pause();
  }
  EXPECT_FALSE(file.failed());
  EXPECT_EQ(bytes(read), bytes(old));
  EXPECT_TRUE(file.unlocked());
  EXPECT_EQ(told.times, 1) << "told once, not at every block";
  file.close();
  for (store::DataFile::Mode m : {store::DataFile::Mode::adding, store::DataFile::Mode::update}) {
    // Reading goes on without a lock, but a change is refused at the open, before a byte is
    // written.
    const store::Failure failure = file.open(m);
    EXPECT_TRUE(failure.why == store::Failure::Why::lock);
    EXPECT_EQ(failure.err.no(), ENOLCK);
  }
  EXPECT_EQ(readfile("filename"), bytes(old));
}

TEST_F(AdminStore, TheTrailingPieceIsMeasuredOnceTheScanHasMetTheEnd) {
  const std::string two = bytes(makerecord("A1")) + bytes(makerecord("A2"));
  // Each length is shorter than one record, so the scan must still count two records and leave the
  // rest as the piece.
  for (std::size_t piece : {0u, 1u, 100u, 385u}) {
    SCOPED_TRACE(piece);
    writefile("filename", two + std::string(piece, 'p'));
    store::DataFile file;
    ASSERT_FALSE(file.open(store::DataFile::Mode::reading).failed());
    std::size_t n = 0;
    while (file.next()) ++n;
    EXPECT_EQ(n, 2u);
    // next() returns null both at the end and on a read error, so failed() has to be asked before
    // trailing() means anything.
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(file.trailing(), piece);
  }
  // The file from the last turn is still there with its 385 odd bytes, so a result of 0 below
  // comes from the failed read and not from a file without a piece.
  store::DataFile file;
  ASSERT_FALSE(file.open(store::DataFile::Mode::reading).failed());
  {
    faults::Injector faulty({{faults::Kind::read, 1, faults::Effect::eio}});
    EXPECT_EQ(file.next(), nullptr);
  }
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.trailing(), 0u) << "a read error is no trailing piece";
}

TEST_F(AdminStore, ReadingTheSettingsNeverCreatesThem) {
  settings::Settings s;
  std::string error;
  bool absent = false;
  EXPECT_FALSE(settings::readsettings(s, error, &absent));
  EXPECT_TRUE(absent);
  EXPECT_EQ(error, "vardock.conf: cannot be read: No such file or directory");
  EXPECT_TRUE(listing().empty());

  writefile("vardock.conf", "operator name = kobu\n");
  EXPECT_FALSE(settings::readsettings(s, error, &absent));
  // The flag was left true by the call before, so the reader must clear it itself when the file
  // exists but is incomplete.
  EXPECT_FALSE(absent);
  EXPECT_EQ(error, "vardock.conf, line 2: end of file, but \"operator password\" is not set");

  // No made.conf exists yet, so loadsettings() has to create it; readsettings() then reads the
  // same file into a fresh object, and equal hashes show that the values came from disk.
  ASSERT_TRUE(settings::loadsettings(s, error, "made.conf"));
  settings::Settings read;
  EXPECT_TRUE(settings::readsettings(read, error, &absent, "made.conf")) << error;
  EXPECT_EQ(read.accounts[0].name, s.accounts[0].name);
  EXPECT_EQ(read.accounts[0].passwordhash, s.accounts[0].passwordhash);
  EXPECT_EQ(read.deletehash, s.deletehash);
}

}  // namespace
