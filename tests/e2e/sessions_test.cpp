// Several sessions on one register: the real program, two sessions at a time under terminals of
// their own in one directory, on a register of 10^5 records, so that a delete takes long enough
// for the other session's change to fall inside it. Each pair of overlapping commands runs for
// several rounds with the moment of the second answer varied (before, inside and after the
// first's work); after every round the data file must be exactly what the two operators were told.
// Also: no lock is held while a session waits for its operator, a session that has to wait says
// so, and two runs of vardock-passwd at once both keep their change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2esupport.h"

#ifndef VARDOCK_PASSWD_BIN
#error "VARDOCK_PASSWD_BIN must name the vardock-passwd program of this build"
#endif

namespace {

using e2e::Convict;
using e2e::kRecordSize;
using e2e::line;
using e2e::Pty;

constexpr std::size_t kRecords = 100000;
// Rounds per pair of commands; each round moves the second answer to another moment.
constexpr int kRounds = 6;

const char kAdded[] = "YOUR RECORD IS ADDED...";
const char kExists[] = "THE RECORD ALREADY EXISTS.";
const char kDeleted[] = "DELETED SUCCESFULLY...";
const char kEdited[] = "EDITING COMPLETED...";
const char kWaiting[] = "ANOTHER SESSION IS USING THE REGISTER: WAITING FOR IT...";
const char kAddAnother[] = "ADD ANOTHER RECORD...(Y/N) \t";
const char kEditAnother[] = "WOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)";

std::string base36(std::size_t k) {
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  do {
    s.insert(s.begin(), digits[k % 36]);
    k /= 36;
  } while (k > 0);
  return s;
}

// A convict whose every field is its own text made from tag and n, so that a record put together
// from pieces of two records shows in any field.
Convict convict(const std::string& code, const std::string& tag) {
  Convict c{code, {}};
  const char* letters = "NSAWHCEXDOTPFIKRY";
  for (int i = 0; i < 17; ++i) c.fields.push_back(std::string(1, letters[i]) + tag);
  c.fields[0] = "CONVICT " + tag;
  return c;
}

// The text of the field at `offset` of a record: up to its NUL.
std::string text(const std::string& r, std::size_t offset = 0) {
  return r.substr(offset, r.find('\0', offset) - offset);
}

std::string code(std::size_t k) {
  char s[10];
  std::snprintf(s, sizeof s, "K%06zu", k);
  return s;
}

// What the register must hold: its records in file order.
class Model {
 public:
  explicit Model(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      records_.push_back(e2e::record(convict(code(k), base36(k))));
  }
  std::string bytes() const {
    std::string b;
    b.reserve(records_.size() * kRecordSize);
    for (const std::string& r : records_) b += r;
    return b;
  }
  std::size_t size() const { return records_.size(); }
  const std::string& at(std::size_t i) const { return records_[i]; }
  std::string codeat(std::size_t i) const { return text(records_[i]); }
  void remove(std::size_t i) { records_.erase(records_.begin() + static_cast<long>(i)); }
  void append(const std::string& r) { records_.push_back(r); }
  void put(std::size_t i, const std::string& r) { records_[i] = r; }

 private:
  std::vector<std::string> records_;
};

// The data file against the model; on a difference, where it begins.
testing::AssertionResult holds(const std::string& path, const Model& m) {
  const std::string got = e2e::readfile(path);
  const std::string want = m.bytes();
  if (got == want) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure()
         << "the register holds " << got.size() / kRecordSize << " records and "
         << got.size() % kRecordSize << " bytes, " << want.size() / kRecordSize
         << " were expected; the first difference is in record " << at / kRecordSize;
}

// Waits for the prompt and returns (in `seen`) what the session showed before it.
testing::AssertionResult told(Pty& p, const std::string& prompt, std::string& seen,
                              double timeout_s = 60) {
  TRY(p.expect(prompt, timeout_s));
  seen = Pty::normalise(p.before());
  return testing::AssertionSuccess();
}

bool shows(const std::string& seen, const std::string& text) {
  return seen.find(text) != std::string::npos;
}

// The moment of the second answer in each round, after the first, as a share of how long the
// first's work takes alone; a negative share sends the second first.
const double kShares[kRounds] = {0.0, 0.25, 0.5, 0.9, -0.01, -0.5};

// Sends `first`, then `second` when the round's share of `work` seconds has passed.
void bothat(int round, double work, const std::function<void()>& first,
            const std::function<void()>& second) {
  const double share = kShares[round % kRounds];
  const auto gap = std::chrono::duration<double>(std::abs(share) * work);
  (share < 0 ? second : first)();
  std::this_thread::sleep_for(gap);
  (share < 0 ? first : second)();
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { e2e::writefile(data(), model_.bytes()); }

  std::string data() const { return dir_.file("filename"); }
  std::string lockfile() const { return dir_.file("vardock.lock"); }

  // A session signed in at the main menu.
  Pty session() {
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir_.path());
    EXPECT_TRUE(e2e::signin(p));
    return p;
  }

  // A delete run alone in session p (at its name question): how long the work takes.
  double calibrate(Pty& p) {
    const std::size_t k = model_.size() / 2;
    const std::string victim = model_.codeat(k);
    EXPECT_TRUE(line(p, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    EXPECT_TRUE(p.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
    const auto start = std::chrono::steady_clock::now();
    p.sendline(victim);
    EXPECT_TRUE(p.expect(kDeleted, 60));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    model_.remove(k);
    EXPECT_TRUE(holds(data(), model_));
    EXPECT_TRUE(e2e::another(p, "y"));
    return took;
  }

  e2e::TempDir dir_{"vardock-sessions"};
  Model model_{kRecords};
};

// The answer to the add's question at position i (0 to 16, in the order asked).
std::string answer(const Convict& c, int i) {
  return c.fields[static_cast<std::size_t>(screens::kAddOrder[i] - 1)];
}

// Answers an add cycle up to its last question, which is left unanswered.
testing::AssertionResult fillbutlast(Pty& p, const Convict& c) {
  TRY(line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", c.code));
  for (int i = 0; i + 1 < screens::kFields; ++i) TRY(line(p, e2e::addprompt(i), answer(c, i)));
  return p.expect(e2e::addprompt(screens::kFields - 1));
}

// An add command that stays open across every round adds one record per round while the other
// session deletes one. Each record told as added is in the register afterwards, each deleted one
// is gone, whichever came first.
TEST_F(Sessions, AddDuringDelete) {
  Pty adder = session();
  Pty deleter = session();
  ASSERT_TRUE(e2e::startadding(adder, "SOMEONE"));
  ASSERT_TRUE(e2e::opendelete(deleter));
  const double work = calibrate(deleter);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t k = (model_.size() / kRounds) * static_cast<std::size_t>(round) + 7;
    const std::string victim = model_.codeat(k);
    const Convict fresh = convict("N" + std::to_string(round), "NEW" + std::to_string(round));
    ASSERT_TRUE(fillbutlast(adder, fresh));
    ASSERT_TRUE(line(deleter, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    ASSERT_TRUE(deleter.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
    bothat(
        round, work, [&] { deleter.sendline(victim); }, [&] { adder.sendline(fresh.fields[16]); });
    std::string added;
    ASSERT_TRUE(told(adder, kAddAnother, added));
    ASSERT_TRUE(deleter.expect(kDeleted, 60));
    ASSERT_TRUE(shows(added, kAdded)) << added;
    model_.remove(k);
    model_.append(e2e::record(fresh));
    ASSERT_TRUE(holds(data(), model_));
    adder.send("y");
    ASSERT_TRUE(e2e::another(deleter, "y"));
  }
  EXPECT_FALSE(e2e::exists(dir_.file("temp")));
}

// The modify command at its new-data question while the other session deletes a record before
// the one being changed, which moves it.
TEST_F(Sessions, ModifyDuringDelete) {
  Pty editor = session();
  Pty deleter = session();
  ASSERT_TRUE(e2e::choose(editor, "3"));
  ASSERT_TRUE(e2e::opendelete(deleter));
  const double work = calibrate(deleter);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t k = (model_.size() / kRounds) * static_cast<std::size_t>(round) + 3;
    const std::size_t m = k + 1000;
    const std::string victim = model_.codeat(k);
    const std::string changed = "HEIGHT" + std::to_string(round);
    ASSERT_TRUE(line(editor, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "SOMEONE"));
    ASSERT_TRUE(line(editor, "ENTER ID:", model_.codeat(m)));
    ASSERT_TRUE(line(editor, "ENTER YOUR CHOICE:", "5"));
    ASSERT_TRUE(editor.expect("HEIGHT:"));
    ASSERT_TRUE(line(deleter, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    ASSERT_TRUE(deleter.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
    bothat(
        round, work, [&] { deleter.sendline(victim); }, [&] { editor.sendline(changed); });
    std::string seen;
    ASSERT_TRUE(told(editor, kEditAnother, seen));
    ASSERT_TRUE(deleter.expect(kDeleted, 60));
    ASSERT_TRUE(shows(seen, kEdited)) << seen;
    std::string r = model_.at(m);
    r.replace(76, 20, std::string(20, '\0')).replace(76, changed.size(), changed);
    model_.put(m, r);
    model_.remove(k);
    ASSERT_TRUE(holds(data(), model_));
    editor.sendline("y");
    ASSERT_TRUE(e2e::another(deleter, "y"));
  }
}

// Two operators change one record at once: two different fields both stay; of one field, the
// value saved last stays, and each operator was shown the record as their own save left it.
TEST_F(Sessions, TwoModifiesOfOneRecord) {
  Pty one = session();
  Pty two = session();
  ASSERT_TRUE(e2e::choose(one, "3"));
  ASSERT_TRUE(e2e::choose(two, "3"));
  struct Field {
    const char* option;
    const char* prompt;
    std::size_t offset, width;
  };
  const Field height = {"5", "HEIGHT:", 76, 20};
  const Field date = {"17", "ARRESTED DATE:", 366, 20};
  // The last record: the one found last, so each save's own search under the lock takes longest.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool samefield = round % 2 == 1;
    const std::size_t m = model_.size() - 1 - static_cast<std::size_t>(round);
    const Field& a = height;
    const Field& b = samefield ? height : date;
    const std::string va = "ONE" + std::to_string(round);
    const std::string vb = "TWO" + std::to_string(round);
    for (Pty* p : {&one, &two}) {
      ASSERT_TRUE(line(*p, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "SOMEONE"));
      ASSERT_TRUE(line(*p, "ENTER ID:", model_.codeat(m)));
    }
    ASSERT_TRUE(line(one, "ENTER YOUR CHOICE:", a.option));
    ASSERT_TRUE(line(two, "ENTER YOUR CHOICE:", b.option));
    ASSERT_TRUE(one.expect(a.prompt));
    ASSERT_TRUE(two.expect(b.prompt));
    bothat(
        round, 0.004, [&] { one.sendline(va); }, [&] { two.sendline(vb); });
    std::string seenone, seentwo;
    ASSERT_TRUE(told(one, kEditAnother, seenone));
    ASSERT_TRUE(told(two, kEditAnother, seentwo));
    ASSERT_TRUE(shows(seenone, kEdited)) << seenone;
    ASSERT_TRUE(shows(seentwo, kEdited)) << seentwo;
    auto with = [](std::string r, const Field& f, const std::string& v) {
      return r.replace(f.offset, f.width, std::string(f.width, '\0'))
          .replace(f.offset, v.size(), v);
    };
    const std::string old = model_.at(m);
    const std::string onlyone = with(old, a, va), onlytwo = with(old, b, vb);
    const std::string after = e2e::readfile(data()).substr(m * kRecordSize, kRecordSize);
    if (samefield) {
      ASSERT_TRUE(after == onlyone || after == onlytwo) << "neither operator's value stayed";
      model_.put(m, after);
    } else {
      model_.put(m, with(onlyone, b, vb));
    }
    ASSERT_TRUE(holds(data(), model_));
    // Each was shown its own value; the view of whoever saved last is what the file holds.
    EXPECT_TRUE(shows(seenone, "HEIGHT IS: " + va)) << seenone;
    EXPECT_TRUE(shows(seentwo, (samefield ? "HEIGHT IS: " : "ARRESTED DATE: ") + vb)) << seentwo;
    one.sendline("y");
    two.sendline("y");
  }
}

// Two deletes: the second typed once the first was told done, and both typed at once.
TEST_F(Sessions, TwoDeletes) {
  Pty one = session();
  Pty two = session();
  ASSERT_TRUE(e2e::opendelete(one));
  ASSERT_TRUE(e2e::opendelete(two));
  const double work = calibrate(one);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool oneafterother = round < 2;
    const std::size_t k1 = (model_.size() / kRounds) * static_cast<std::size_t>(round) + 11;
    const std::size_t k2 = k1 + 5000;
    const std::string c1 = model_.codeat(k1), c2 = model_.codeat(k2);
    for (Pty* p : {&one, &two}) {
      ASSERT_TRUE(line(*p, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
      ASSERT_TRUE(p->expect("ENTER THE ID OF RECORD TO BE DELETED:"));
    }
    if (oneafterother) {
      one.sendline(c1);
      ASSERT_TRUE(one.expect(kDeleted, 60));
      two.sendline(c2);
    } else {
      bothat(
          round, work, [&] { one.sendline(c1); }, [&] { two.sendline(c2); });
      ASSERT_TRUE(one.expect(kDeleted, 60));
    }
    ASSERT_TRUE(two.expect(kDeleted, 60));
    model_.remove(k2);
    model_.remove(k1);
    ASSERT_TRUE(holds(data(), model_));
    EXPECT_FALSE(e2e::exists(dir_.file("temp")));
    ASSERT_TRUE(e2e::another(one, "y"));
    ASSERT_TRUE(e2e::another(two, "y"));
  }
}

// Two adds: of one new code (it is stored once, and the other operator is told it exists), and of
// two codes whose last answers arrive together (both are stored, whole).
TEST_F(Sessions, TwoAdds) {
  Pty one = session();
  Pty two = session();
  ASSERT_TRUE(e2e::startadding(one, "SOMEONE"));
  ASSERT_TRUE(e2e::startadding(two, "SOMEONE"));
  for (int round = 0; round < 2 * kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool samecode = round % 2 == 0;
    const std::string tag = std::to_string(round);
    const Convict a = convict("S" + tag, "P" + tag);
    const Convict b = convict(samecode ? a.code : "T" + tag, "Q" + tag);
    ASSERT_TRUE(fillbutlast(one, a));
    ASSERT_TRUE(fillbutlast(two, b));
    bothat(
        round / 2, 0.004, [&] { one.sendline(a.fields[16]); }, [&] { two.sendline(b.fields[16]); });
    std::string seenone, seentwo;
    ASSERT_TRUE(told(one, kAddAnother, seenone));
    ASSERT_TRUE(told(two, kAddAnother, seentwo));
    const bool oneadded = shows(seenone, kAdded), twoadded = shows(seentwo, kAdded);
    const std::string before = model_.bytes();
    const std::string after = e2e::readfile(data());
    if (samecode) {
      ASSERT_NE(oneadded, twoadded) << "one of the two, and only one, is added:\n"
                                    << seenone << "\n---\n"
                                    << seentwo;
      ASSERT_TRUE(shows(oneadded ? seentwo : seenone, kExists));
      model_.append(e2e::record(oneadded ? a : b));
      ASSERT_TRUE(holds(data(), model_));
    } else {
      ASSERT_TRUE(oneadded && twoadded) << seenone << "\n---\n" << seentwo;
      const std::string ra = e2e::record(a), rb = e2e::record(b);
      ASSERT_TRUE(after == before + ra + rb || after == before + rb + ra)
          << "the register holds " << after.size() / kRecordSize << " records and "
          << after.size() % kRecordSize << " bytes, not the " << model_.size() + 2 << " expected";
      model_.append(after.substr(before.size(), kRecordSize));
      model_.append(after.substr(before.size() + kRecordSize));
    }
    one.send("y");
    two.send("y");
  }
}

// A record's name, and a record's view with the given labels.
std::string name(const std::string& r) {
  return text(r, 10);
}
std::string view(const char* const (&labels)[screens::kFields], const std::string& r) {
  static const std::size_t offsets[screens::kFields] = {10,  46,  40,  56,  76,  96,  116, 136, 176,
                                                        196, 216, 236, 286, 306, 326, 346, 366};
  screens::Fields fields;
  for (std::size_t off : offsets) fields.push_back(text(r, off));
  return screens::view(labels, fields);
}
// The name in a shown list view.
std::string shownname(const std::string& shown) {
  const std::string head = screens::kListLabels[0];
  const std::size_t end = shown.find(screens::kListLabels[1]);
  if (shown.rfind(head, 0) != 0 || end == std::string::npos) return "";
  return shown.substr(head.size(), end - head.size());
}

// A list and a search while the other session deletes: every record shown is whole and one that
// was in the register.
TEST_F(Sessions, ListAndSearchDuringDelete) {
  std::optional<Pty> reader(session());
  Pty deleter = session();
  ASSERT_TRUE(e2e::opendelete(deleter));
  const double work = calibrate(deleter);
  // Every record's list view and full view, by its name.
  std::map<std::string, std::pair<std::string, std::string>> views;
  for (std::size_t i = 0; i < model_.size(); ++i)
    views[name(model_.at(i))] = {view(screens::kListLabels, model_.at(i)),
                                 view(screens::kFullLabels, model_.at(i))};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool list = round % 2 == 0;
    const std::size_t k = (model_.size() / kRounds) * static_cast<std::size_t>(round) + 5;
    const std::string victim = model_.codeat(k);
    const std::string sought = model_.at(k + 700);
    ASSERT_TRUE(line(deleter, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    ASSERT_TRUE(deleter.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
    // Keys for the first records of the list, enough for several of its reads.
    const std::size_t keys = 3000;
    std::string seen;
    if (list) {
      ASSERT_TRUE(e2e::choose(*reader, "4"));
      ASSERT_TRUE(reader->expect("- LIST RECORDS -"));
      ASSERT_TRUE(e2e::awaitkeymode(*reader));
      bothat(
          round / 2, work, [&] { deleter.sendline(victim); },
          [&] { reader->send(std::string(keys, ' ')); });
      // The first record and one for each key; then the list is left with Ctrl-C.
      for (std::size_t i = 0; i <= keys; ++i)
        ASSERT_TRUE(reader->expect("::PRESS ENTER TO VIEW MORE RECORDS!::", 60));
      ASSERT_TRUE(e2e::awaitkeymode(*reader));
      seen = Pty::normalise(reader->transcript());
      reader->kill(SIGINT);
      ASSERT_TRUE(e2e::killed_by(reader->wait(), SIGINT));
      reader.reset();
      reader.emplace(session());
    } else {
      ASSERT_TRUE(e2e::choose(*reader, "2"));
      ASSERT_TRUE(line(*reader, "ENTER THE PRISONER NAME TO BE SEARCHED:", "SOMEONE"));
      ASSERT_TRUE(reader->expect("ENTER CONVICT CODE:"));
      bothat(
          round / 2, work, [&] { deleter.sendline(victim); },
          [&] { reader->sendline(text(sought)); });
      ASSERT_TRUE(told(*reader, "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", seen));
    }
    ASSERT_TRUE(deleter.expect(kDeleted, 60));
    model_.remove(k);
    ASSERT_TRUE(holds(data(), model_));
    if (list) {
      // Each view between two of the list's lines is the whole view of a record of the register.
      const std::string mark = "\n\n\t\t::PRESS ENTER TO VIEW MORE RECORDS!::\n";
      std::size_t at = seen.find(mark), count = 0;
      while (at != std::string::npos) {
        const std::size_t from = at + mark.size();
        at = seen.find(mark, from);
        if (at == std::string::npos) break;  // the last one shown
        const std::string shown = seen.substr(from, at - from);
        auto it = views.find(shownname(shown));
        ASSERT_NE(it, views.end()) << "a record that was never in the register:" << shown;
        ASSERT_EQ(shown, it->second.first) << "a record not shown whole";
        ++count;
      }
      ASSERT_EQ(count, keys);
    } else {
      // The record sought, once and whole, as the register holds it.
      EXPECT_EQ(seen, text(sought) + "\n" + screens::kClear + "\nTHE WHOLE RECORD IS:\n" +
                          views.at(name(sought)).second + "\n\n\n");
      reader->sendline("n");
      ASSERT_TRUE(e2e::awaitkeymode(*reader));
      reader->send(" ");
    }
    ASSERT_TRUE(e2e::another(deleter, "y"));
  }
}

// --- the lock itself, as another program would take it ---

// A lock through an open file description: of the station's lock file's first byte, the one
// every session of this version takes for the register, or of the whole data file, the one
// builds before the lock file took (and this one takes too, after the station's).
class Lock {
 public:
  Lock(const std::string& path, off_t start, off_t length)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
        start_(start),
        length_(length) {}
  // Without waiting; false when another holds a lock that conflicts.
  bool take(short type) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = start_;
    l.l_len = length_;
    return fd_.valid() && fcntl(fd_.get(), F_OFD_SETLK, &l) == 0;
  }
  void release() { take(F_UNLCK); }
  bool valid() const { return fd_.valid(); }

 private:
  e2e::Fd fd_;
  off_t start_;
  off_t length_;
};

// At every question of every command, the register can be locked at once by someone else: the
// session holds no lock while its operator reads or types.
TEST_F(Sessions, NoLockIsHeldWhileTheOperatorIsAsked) {
  Pty p = session();
  Lock station(lockfile(), 0, 1), own(data(), 0, 0);
  ASSERT_TRUE(station.valid());
  ASSERT_TRUE(own.valid());
  auto free = [&](const std::string& where) -> testing::AssertionResult {
    // The program may still be finishing the step before; it never takes long.
    for (int tries = 0; tries < 500; ++tries) {
      const bool both = station.take(F_WRLCK) && own.take(F_WRLCK);
      station.release();
      own.release();
      if (both) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::AssertionFailure() << "the register stays locked at " << where;
  };
  const Convict c = convict("Q1", "Q1");
  ASSERT_TRUE(e2e::startadding(p, "SOMEONE"));
  ASSERT_TRUE(p.expect("ENTER CONVICT CODE(To check whether it matches or not): "));
  ASSERT_TRUE(free("the add's code question"));
  p.sendline(c.code);
  ASSERT_TRUE(p.expect(e2e::addprompt(0)));
  ASSERT_TRUE(free("the add's first field, after the duplicate check"));
  for (int i = 0; i < screens::kFields; ++i) {
    if (i > 0) {
      ASSERT_TRUE(p.expect(e2e::addprompt(i)));
    }
    p.sendline(answer(c, i));
  }
  ASSERT_TRUE(p.expect(kAddAnother));
  ASSERT_TRUE(free("the add's another-record key"));
  p.send("n");
  ASSERT_TRUE(e2e::endadding(p));

  ASSERT_TRUE(e2e::choose(p, "3"));
  ASSERT_TRUE(line(p, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "SOMEONE"));
  ASSERT_TRUE(line(p, "ENTER ID:", "Q1"));
  ASSERT_TRUE(p.expect("ENTER YOUR CHOICE:"));
  ASSERT_TRUE(free("the modify's option"));
  p.sendline("5");
  ASSERT_TRUE(p.expect("HEIGHT:"));
  ASSERT_TRUE(free("the modify's new data"));
  p.sendline("6.2");
  ASSERT_TRUE(p.expect(kEditAnother));
  ASSERT_TRUE(free("the modify's another-record question"));
  p.sendline("n");
  ASSERT_TRUE(p.expect("PRESS ENTER TO EXIT EDITING MENU."));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send(" ");

  ASSERT_TRUE(e2e::choose(p, "4"));
  ASSERT_TRUE(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::"));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  ASSERT_TRUE(free("the list's key between records"));
  p.send(std::string(10, ' '));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  ASSERT_TRUE(free("the list's key after ten records"));
  p.kill(SIGINT);
  ASSERT_TRUE(e2e::killed_by(p.wait(), SIGINT));

  Pty q = session();
  ASSERT_TRUE(e2e::choose(q, "2"));
  ASSERT_TRUE(line(q, "ENTER THE PRISONER NAME TO BE SEARCHED:", "SOMEONE"));
  ASSERT_TRUE(line(q, "ENTER CONVICT CODE:", "Q1"));
  ASSERT_TRUE(q.expect("(Y/N):"));
  ASSERT_TRUE(free("the search's continue question"));
  q.sendline("n");
  ASSERT_TRUE(e2e::awaitkeymode(q));
  q.send(" ");
  ASSERT_TRUE(e2e::opendelete(q));
  ASSERT_TRUE(line(q, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
  ASSERT_TRUE(q.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
  ASSERT_TRUE(free("the delete's code question"));
  q.sendline("Q1");
  ASSERT_TRUE(q.expect(kDeleted, 60));
  ASSERT_TRUE(e2e::awaitkeymode(q));
  ASSERT_TRUE(free("the key after the delete"));
  ASSERT_TRUE(e2e::another(q, "n"));
  ASSERT_TRUE(e2e::key(q, "PRESS ANY KEY TO EXIT...", " "));
  EXPECT_TRUE(e2e::leave(q));
  EXPECT_TRUE(holds(data(), model_));
}

// A session that has to wait for another session's lock says so after about a second, waits
// without giving up, and goes on when the lock is let go; a shared lock held by another keeps no
// reader waiting. An older build's lock of the data file itself is waited for too, without a word,
// since this session holds the station's lock meanwhile (and writes nothing that could block).
TEST_F(Sessions, AWaitIsToldAndEndsWhenTheLockIsLetGo) {
  struct Case {
    const char* what;
    bool older;  // the lock of the data file itself, not the station's
    short held;
    bool add;  // the add's append, or else the list's first read
    bool waits;
  };
  const Case cases[] = {
      {"an add, the register locked for a change", false, F_WRLCK, true, true},
      {"an add, the register being read", false, F_RDLCK, true, true},
      {"a list, the register locked for a change", false, F_WRLCK, false, true},
      {"a list, the register being read", false, F_RDLCK, false, false},
      {"an add, the data file locked by an older build's change", true, F_WRLCK, true, true},
      {"a list, the data file locked by an older build's change", true, F_WRLCK, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty p = session();
    const std::string code = "W" + std::to_string(&c - cases);
    const Convict fresh = convict(code, code);
    if (c.add) {
      ASSERT_TRUE(e2e::startadding(p, "SOMEONE"));
      ASSERT_TRUE(fillbutlast(p, fresh));
    } else {
      ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));
    }
    Lock other = c.older ? Lock(data(), 0, 0) : Lock(lockfile(), 0, 1);
    ASSERT_TRUE(other.take(c.held));
    if (c.add)
      p.sendline(fresh.fields[16]);
    else
      p.sendline("4");
    std::string seen;
    if (c.waits) {
      if (!c.older) {
        ASSERT_TRUE(p.expect(kWaiting, 30));
      }
      // Still waiting: nothing further shows while the lock is held.
      ASSERT_TRUE(p.wait_quiet(c.older ? 1.5 : 0.3));
      seen = Pty::normalise(p.transcript());
      EXPECT_EQ(seen.find(c.add ? kAdded : "::PRESS ENTER"), std::string::npos) << seen;
    }
    other.release();
    if (c.add) {
      ASSERT_TRUE(told(p, kAddAnother, seen));
      ASSERT_TRUE(shows(seen, kAdded)) << seen;
      model_.append(e2e::record(fresh));
    } else {
      ASSERT_TRUE(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::"));
    }
    if (!c.waits || c.older) {
      EXPECT_FALSE(shows(Pty::normalise(p.transcript()), kWaiting));
    }
    ASSERT_TRUE(holds(data(), model_));
    p.kill(SIGINT);
    ASSERT_TRUE(e2e::killed_by(p.wait(), SIGINT));
  }
}

// A terminal stopped by Ctrl-S (XOFF) in the middle of a delete long enough to show its progress
// line holds no other session up: the progress line is dropped rather than waited for under the
// lock, the delete ends, and a session waiting for the register has it within about a second.
// The delete is drawn out to about 2.5 s by stopping its process whenever its copy (temp) is
// ahead of that pace.
TEST_F(Sessions, ACtrlSDuringADeleteHoldsNoOtherSessionUp) {
  Pty one = session();
  Pty two = session();
  ASSERT_TRUE(e2e::opendelete(one));
  ASSERT_TRUE(line(one, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
  ASSERT_TRUE(one.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
  ASSERT_TRUE(two.expect("=> ENTER YOUR CHOICE:"));
  auto inode = [&] {
    struct stat st;
    return ::stat(data().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto copied = [&] {
    struct stat st;
    return ::stat(dir_.file("temp").c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
  };
  const auto old = inode();
  const double whole = static_cast<double>(model_.size() * kRecordSize);
  const double pace = 2.5;         // seconds for the whole copy
  one.send("\x13");                // Ctrl-S
  one.sendline(model_.codeat(0));  // the first: the copy goes on from the start to the end
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool waiting = false, stopped = false, duelate = false;
  while (since() < pace + 0.5 && inode() == old) {
    if (!waiting && since() > 0.2) {
      two.sendline("4");  // the list waits for the delete's lock
      waiting = true;
    }
    const bool ahead = copied() > whole * since() / pace;
    if (ahead != stopped) {
      ::kill(one.pid(), ahead ? SIGSTOP : SIGCONT);
      stopped = ahead;
    }
    if (since() > 1.3 && inode() == old) duelate = true;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  if (stopped) ::kill(one.pid(), SIGCONT);
  ASSERT_TRUE(duelate) << "the delete ended before its progress line was due";
  // Still stopped: the delete ends all the same, and the list goes on after it.
  while (inode() == old && since() < 12) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(inode(), old) << "the delete did not end while its terminal was stopped";
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(two.expect("::PRESS ENTER TO VIEW MORE RECORDS!::", 10));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count(), 1.5);
  one.send("\x11");  // Ctrl-Q
  ASSERT_TRUE(one.expect(kDeleted, 30));
  model_.remove(0);
  EXPECT_TRUE(holds(data(), model_));
}

// --- vardock-passwd ---

// Two runs of vardock-passwd at once, one for the name and one for the delete password, each
// holding its question open while the other finishes, or both answered at once: both changes are
// in the settings afterwards (shown by signing in with the new name and opening the delete with
// the new password).
TEST(SettingsSessions, TwoRunsOfVardockPasswdBothKeepTheirChange) {
  for (bool atonce : {false, true}) {
    SCOPED_TRACE(atonce ? "answered at once" : "one after the other");
    e2e::TempDir dir("vardock-sessions");
    {
      Pty first = Pty::spawn(e2e::thisbuild(), {}, dir.path());
      ASSERT_TRUE(e2e::signin(first));
      ASSERT_TRUE(e2e::leave(first));
    }
    Pty name = Pty::spawn(VARDOCK_PASSWD_BIN, {"name"}, dir.path());
    Pty del = Pty::spawn(VARDOCK_PASSWD_BIN, {"delete"}, dir.path());
    ASSERT_TRUE(name.expect("New operator name: "));
    ASSERT_TRUE(del.expect("New delete password: "));
    if (!atonce) {
      name.sendline("newname");
      ASSERT_TRUE(e2e::exited_with(name.wait(30), 0));
    }
    ASSERT_TRUE(e2e::typemasked(del, "abcd"));
    del.send("\r");
    ASSERT_TRUE(del.expect("Type it again: "));
    ASSERT_TRUE(e2e::typemasked(del, "abcd"));
    if (atonce) {
      del.send("\r");
      name.sendline("newname");
      ASSERT_TRUE(e2e::exited_with(name.wait(30), 0));
    } else {
      del.send("\r");
    }
    ASSERT_TRUE(e2e::exited_with(del.wait(30), 0));

    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
    ASSERT_TRUE(line(p, "ENTER USERNAME:-", "newname"));
    ASSERT_TRUE(p.expect("ENTER PASSWORD:-"));
    ASSERT_TRUE(e2e::typemasked(p, "zint"));
    p.send("\r");
    ASSERT_TRUE(p.expect("YOUR LOGIN IS SUCCESSFUL")) << "the name change was lost";
    ASSERT_TRUE(e2e::key(p, "Press any key to continue...", " "));
    ASSERT_TRUE(e2e::choose(p, "5"));
    ASSERT_TRUE(p.expect("ENTER PASSWORD\r\n"));
    ASSERT_TRUE(e2e::typemasked(p, "abcd"));
    ASSERT_TRUE(p.expect("*ACCESS GRANTED*")) << "the delete password change was lost";
  }
}

}  // namespace
