// An operator who reads each prompt and takes a while over every answer, on a small register: the
// time spent typing is no long work, so no progress line ever shows, whether one command's scans
// come seconds apart or one cycle follows another.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2esupport.h"

namespace {

using e2e::Pty;
using e2e::record;

using Fields = std::vector<std::string>;  // display order, name first

// About the time a person takes between reading a prompt and sending the answer.
constexpr std::chrono::milliseconds kPace{1200};

// The terminal as that operator uses it: every answer is sent a pace after the prompt was read.
class Typist {
 public:
  // The Pty is borrowed and must outlive the Typist. Member names match Pty's, so helpers such as
  // e2e::choose and e2e::line take either.
  explicit Typist(Pty& p) : p_(p) {}
  testing::AssertionResult expect(const std::string& text) { return p_.expect(text); }
  const std::string& before() const { return p_.before(); }
  // Goes around the pace: whoever sends a key through this sleeps for kPace first, as searches and
  // deletes do.
  Pty& pty() { return p_; }
  void send(const std::string& bytes) {
    std::this_thread::sleep_for(kPace);
    p_.send(bytes);
  }
  void sendline(const std::string& line) {
    std::this_thread::sleep_for(kPace);
    p_.sendline(line);
  }

 private:
  Pty& p_;
};

// Seventeen values that differ by field and by record, B1 to B17 for instance, so a value landing
// in the wrong field or record shows when the register is compared.
Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

const Fields kA = distinct("A");
const Fields kB = distinct("B");
const Fields kC = distinct("C");
// Built during static initialisation, which within one file follows the order of definition: kA,
// kB and kC have to stay above this, and this above kCases.
const std::string kFile = record("A1", kA) + record("B2", kB) + record("C3", kC);

testing::AssertionResult adds(Typist& t) {
  TRY(e2e::choose(t, "1"));
  TRY(e2e::line(t, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ", "N"));
  TRY(e2e::add(t, {"N4", distinct("N")}, "n"));
  return e2e::endadding(t);
}

// Two edits within one command. The menu counts from 1, so choice 5 on B2 is index 4 of its fields
// and choice 1 on C3 is index 0, the places where kCases expects the new text.
testing::AssertionResult modifies(Typist& t) {
  TRY(e2e::choose(t, "3"));
  TRY(e2e::line(t, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "SOMEONE"));
  TRY(e2e::line(t, "ENTER ID:", "B2"));
  TRY(e2e::line(t, "ENTER YOUR CHOICE:", "5"));
  TRY(e2e::line(t, e2e::onterminal(screens::modifyprompt(5)), "6.1"));
  TRY(e2e::line(t, "EDIT ANOTHER RECORD.(Y/N)", "y"));
  TRY(e2e::line(t, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "SOMEONE"));
  TRY(e2e::line(t, "ENTER ID:", "C3"));
  TRY(e2e::line(t, "ENTER YOUR CHOICE:", "1"));
  TRY(e2e::line(t, e2e::onterminal(screens::modifyprompt(1)), "RENAMED"));
  TRY(e2e::line(t, "EDIT ANOTHER RECORD.(Y/N)", "n"));
  return e2e::key(t, screens::kModifyExit, "\r");
}

testing::AssertionResult searches(Typist& t) {
  TRY(e2e::choose(t, "2"));
  // The first code is answered with y and so leads to a second round; NONE is answered with n and
  // ends the command.
  for (const char* code : {"a1", "NONE"}) {
    TRY(e2e::line(t, "ENTER THE PRISONER NAME TO BE SEARCHED:", "SOMEONE"));
    TRY(e2e::line(t, "ENTER CONVICT CODE:", code));
    TRY(e2e::line(t, "CONTINUE VIEWING...(Y/N):", code[0] == 'a' ? "y" : "n"));
  }
  std::this_thread::sleep_for(kPace);
  TRY(e2e::awaitkeymode(t.pty()));
  t.pty().send(" ");
  return testing::AssertionSuccess();
}

testing::AssertionResult deletes(Typist& t) {
  TRY(e2e::opendelete(t.pty()));
  // The code's first letter picks both the message awaited and the answer: A1 is deleted and the
  // command goes on, NONE is not found and it stops.
  for (const char* code : {"A1", "NONE"}) {
    TRY(e2e::line(t, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    TRY(e2e::line(t, "ENTER THE ID OF RECORD TO BE DELETED:", code));
    TRY(t.expect(code[0] == 'A' ? "DELETED SUCCESFULLY..." : "THE RECORD DOES NOT EXIST..."));
    std::this_thread::sleep_for(kPace);
    TRY(e2e::awaitkeymode(t.pty()));
    t.pty().send(" ");
    TRY(e2e::line(t, "(Y/N):", code[0] == 'A' ? "y" : "n"));
  }
  return e2e::key(t, "PRESS ANY KEY TO EXIT...", " ");
}

struct Case {
  const char* what;
  testing::AssertionResult (*steps)(Typist&);
  std::string after;  // the register once the command is done
};

// Takes f by value, so the shared lists stay as they are: with(kB, 4, "6.1") turns B5 into 6.1 in
// the copy alone.
Fields with(Fields f, std::size_t at, const std::string& text) {
  f[at] = text;
  return f;
}

const Case kCases[] = {
    {"add", &adds, kFile + record("N4", distinct("N"))},
    {"modify", &modifies,
     record("A1", kA) + record("B2", with(kB, 4, "6.1")) + record("C3", with(kC, 0, "RENAMED"))},
    {"search", &searches, kFile},
    {"delete", &deletes, record("B2", kB) + record("C3", kC)},
};

// gtest calls this to print a parameter; without it a failure would show the raw bytes of the
// Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class HumanPace : public testing::TestWithParam<Case> {};

TEST_P(HumanPace, TypingTimeShowsNoProgressLine) {
  const Case& c = GetParam();
  e2e::TempDir dir("vardock-pace");
  e2e::writefile(dir.file("filename"), kFile);
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  Typist t(p);
  ASSERT_TRUE(c.steps(t));
  ASSERT_TRUE(e2e::leave(p));
  EXPECT_EQ(p.transcript().find("WORKING THROUGH THE REGISTER"), std::string::npos)
      << Pty::normalise(p.transcript());
  // A run without a progress line proves little if the command did nothing, so the register must
  // also hold its result.
  EXPECT_EQ(e2e::readfile(dir.file("filename")), c.after);
}

INSTANTIATE_TEST_SUITE_P(Commands, HumanPace, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // This becomes part of the test's name, so each what has to be unique
                           // and free of spaces and punctuation.
                           return std::string(info.param.what);
                         });

}  // namespace
