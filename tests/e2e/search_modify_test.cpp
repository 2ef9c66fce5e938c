// Search and modify in the real program under a pseudo-terminal, from the sign-in to the exit: what
// the operator sees after each answer, and the data file's bytes afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"

#ifndef VARDOCK_BIN
#error "VARDOCK_BIN must name the vardock program of this build"
#endif

namespace {

using e2e::Pty;

const std::string kClear = "\x1b[H\x1b[2J\x1b[3J";

class WorkDir {
 public:
  WorkDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vardock-edit-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }
  std::string read(const char* name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const char* name, const std::string& bytes) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// The offsets of the 17 fields in display order; the code lies at 0. Written out here, so the
// bytes are checked against the file format rather than the program's own type.
const std::size_t kOffsets[17] = {10,  46,  40,  56,  76,  96,  116, 136, 176,
                                  196, 216, 236, 286, 306, 326, 346, 366};

using Fields = std::vector<std::string>;  // display order, name first

std::string stored(const std::string& code, const Fields& f) {
  std::string r(386, '\0');
  r.replace(0, code.size(), code);
  for (std::size_t i = 0; i < 17; ++i) r.replace(kOffsets[i], f[i].size(), f[i]);
  return r;
}

Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

std::string labelled(const std::vector<std::string>& labels, const Fields& f) {
  std::string s;
  for (std::size_t i = 0; i < 17; ++i) s += labels[i] + f[i];
  return s;
}

const std::vector<std::string> kFull = {
    "\nCONVICT'S NAME IS: ",
    "\nCONVICT'S GENDER IS: ",
    "\nCONVICT'S AGE IS: ",
    "\nCONVICT'S WEIGHT IS: ",
    "\nCONVICT'S HEIGHT IS: ",
    "\nCONVICT'S HAIRCOLOR IS: ",
    "\nCONVICT'S EYECOLOR IS: ",
    "\nCONVICT'S CRIME IS: ",
    "\nFACE DETAIL: ",
    "\nCOURT IS: ",
    "\nACT IS: ",
    "\nPRISONER'S CONVICTION IS: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER IS: ",
    "\nCONVICT'S EMERGENCY CONTACT IS: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
    "\nARRESTED DATE: ",
};
const std::vector<std::string> kList = {
    "\nCONVICT'S NAME IS: ",
    "\nCONVICT'S SEX IS: ",
    "\nCONVICT'S AGE IS: ",
    "\nCONVICT'S WEIGHT IS: ",
    "\nCONVICT'S HEIGHT IS: ",
    "\nCONVICT'S HAIRCOLOR IS: ",
    "\nCONVICT'S EYECOLOR IS: ",
    "\nCONVICT'S CRIME IS: ",
    "\nFACE DETAILS: ",
    "\nCOURT IS: ",
    "\nACT: ",
    "\nCONVICT'S CONVICTION IS: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER: ",
    "\nCONVICT'S EMERGENCY CONTACT IS: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
    "\nARRESTED DATE: ",
};

// A newline written to the terminal arrives as "\r\n".
std::string onterminal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool inkeymode(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// A key pause writes nothing, so the terminal's mode is the only sign that it waits.
testing::AssertionResult awaitkeymode(Pty& p, double timeout_s = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!inkeymode(p.termios_now())) {
    if (std::chrono::steady_clock::now() > end)
      return testing::AssertionFailure() << "no key read began";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return testing::AssertionSuccess();
}

// Signs in with the initial settings, as a person types it, and waits for the menu's question.
testing::AssertionResult signin(Pty& p) {
  testing::AssertionResult r = p.expect("ENTER USERNAME:-");
  if (!r) return r;
  p.sendline("kobu");
  if (!(r = p.expect("ENTER PASSWORD:-"))) return r;
  for (char k : std::string("zint")) {
    p.send(std::string(1, k));
    if (!(r = p.expect("*"))) return r;
  }
  p.send("\r");
  if (!(r = p.expect("Press any key to continue..."))) return r;
  p.send(" ");
  return p.expect("=> ENTER YOUR CHOICE:");
}

// Choice 6 and its key: the program ends with status 0 and the terminal as it found it.
void leave(Pty& p) {
  p.sendline("6");
  ASSERT_TRUE(p.expect(onterminal("THANK YOU FOR USING THIS SOFTWARE")));
  ASSERT_TRUE(awaitkeymode(p));
  p.send(" ");
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  EXPECT_TRUE(e2e::same_termios(e2e::sane_termios(), p.termios_now()));
}

const Fields kP = distinct("P");
const Fields kQ = distinct("Q");
const Fields kR = distinct("R");

TEST(SearchUnderTerminal, ShowsEveryCodeThatMatchesBarCaseThenWaitsForAKey) {
  WorkDir dir;
  const std::string file = stored("AB1", kP) + stored("X9", kQ) + stored("ab1", kR);
  dir.write("filename", file);
  e2e::Options o;
  o.path = VARDOCK_BIN;
  o.cwd = dir.path();
  Pty p = Pty::start(o);
  ASSERT_TRUE(signin(p));

  p.sendline("2");
  ASSERT_TRUE(p.expect(onterminal("\n\tENTER THE PRISONER NAME TO BE SEARCHED:")));
  EXPECT_EQ(Pty::normalise(p.before()),
            "2\n" + kClear +
                "\n\n\t\t====================================\n\t\t\t- SEARCH RECORDS -"
                "\n\t\t====================================\n\n");
  p.sendline("RAVI");
  ASSERT_TRUE(p.expect(onterminal("\nENTER CONVICT CODE:")));
  p.sendline("aB1");
  ASSERT_TRUE(p.expect(onterminal("\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):")));
  EXPECT_EQ(Pty::normalise(p.before()), "aB1\n" + kClear + "\nTHE WHOLE RECORD IS:" + "\n" +
                                            labelled(kFull, kP) + "\n\n" + labelled(kFull, kR) +
                                            "\n");
  p.sendline("n");
  ASSERT_TRUE(awaitkeymode(p));
  p.send("k");
  ASSERT_TRUE(p.expect(kClear));
  EXPECT_EQ(Pty::normalise(p.before()), "n\n") << "the key pause shows nothing, nor the key";
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));
  leave(p);
  EXPECT_EQ(dir.read("filename"), file);
}

TEST(ModifyUnderTerminal, OneFieldChangesInPlaceAndTheNewRecordIsShown) {
  WorkDir dir;
  const std::string file = stored("AB1", kP) + stored("X9", kQ) + stored("ab1", kR);
  dir.write("filename", file);
  e2e::Options o;
  o.path = VARDOCK_BIN;
  o.cwd = dir.path();
  Pty p = Pty::start(o);
  ASSERT_TRUE(signin(p));

  p.sendline("3");
  ASSERT_TRUE(p.expect(onterminal("\n\tENTER THE CONVICT'S' NAME TO BE EDITED:")));
  p.sendline("MEENA");
  ASSERT_TRUE(p.expect(onterminal("\n\tENTER ID:")));
  p.sendline("X9");
  ASSERT_TRUE(p.expect(onterminal("\n19.GO BACK TO MAIN MENU.\n\tENTER YOUR CHOICE:")));
  const std::string seen = Pty::normalise(p.before());
  EXPECT_EQ(
      seen.substr(0, seen.find("\n\n\t\tWHAT WOULD YOU LIKE TO EDIT..")),
      "X9\n\nYOUR OLD RECORD WAS AS:\nCONVICT'S NAME: Q1\nCONVICT'S SEX: Q2\nCONVICT'S AGE: Q3"
      "\nCONVICT'S WEIGHT: Q4\nCONVICT'S HEIGHT: Q5\nCONVICT'S HAIRCOLOR: Q6"
      "\nCONVICT'S EYECOLOR: Q7\nCONVICT'S CRIME: Q8\nFACE DETAILS: Q9\nCOURT: Q10"
      "\nCONVICT'S ACT: Q11\nCONVICT'S CONVICTION: Q12\nADDRESS OF POLICE STATION: Q13"
      "\nPOLICE NUMBER: Q14\nCONVICT'S EMERGENCY CONTACT: Q15"
      "\nRELATION OF EMERGENCY CONTACT WITH CONVICT: Q16\nARRESTED DATE: Q17");
  p.sendline("20");
  ASSERT_TRUE(
      p.expect(onterminal("\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n\n\tENTER YOUR CHOICE:")));
  p.sendline("17");
  ASSERT_TRUE(p.expect(onterminal("ENTER THE NEW DATA:\nARRESTED DATE:")));
  p.sendline("01-02-2024");
  ASSERT_TRUE(p.expect(onterminal("\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)")));
  Fields changed = kQ;
  changed[16] = "01-02-2024";
  EXPECT_EQ(Pty::normalise(p.before()),
            "01-02-2024\n" + kClear +
                "\n\t\tEDITING COMPLETED...\n--------------------\nTHE NEW RECORD IS:\n"
                "--------------------\n" +
                labelled(kList, changed));
  p.sendline("n");
  ASSERT_TRUE(p.expect("\tPRESS ENTER TO EXIT EDITING MENU."));
  ASSERT_TRUE(awaitkeymode(p));
  p.send("\r");
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));
  leave(p);
  EXPECT_EQ(dir.read("filename"), stored("AB1", kP) + stored("X9", changed) + stored("ab1", kR));
}

}  // namespace
