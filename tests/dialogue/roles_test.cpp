// Each account's role against each menu choice: a choice the role allows runs its command, one it
// does not is told on a line of its own, and nothing is asked, opened or locked for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::kClear;
using testsupport::makerecord;
using testsupport::runprogram;

// One password, "zint", for each account, at the smallest cost.
std::string stationconf() {
  const settings::Argon2Cost cheap = {8, 1, 1};
  settings::Settings s;
  for (const char* name : {"kobu", "rita", "carl", "lena"}) {
    settings::Account a;
    a.name = name;
    if (!settings::hashpassword("zint", 4, cheap, a.passwordhash)) std::abort();
    s.accounts.push_back(a);
  }
  s.accounts[1].role = "reader";
  s.accounts[2].role = "clerk";
  s.accounts[3].role = "supervisor";
  if (!settings::hashpassword("zint", 4, cheap, s.deletehash)) std::abort();
  return settings::formatsettings(s);
}

std::string signedin() {
  return screens::kLoginForm + screens::kUsernamePrompt + screens::kPasswordPrompt + "****" +
         screens::kLoginWelcome + screens::kLoginContinue + kClear;
}

const char kAdd[] = "\nYOUR ACCOUNT MAY NOT ADD RECORDS: A CLERK CAN.";
const char kModify[] = "\nYOUR ACCOUNT MAY NOT MODIFY RECORDS: A CLERK CAN.";
const char kDelete[] = "\nYOUR ACCOUNT MAY NOT DELETE RECORDS: A SUPERVISOR CAN.";
const char kBack[] = "\nPRESS ANY KEY TO GO BACK TO THE MENU";

struct Case {
  const char* account;
  int choice;
  const char* refusal;  // nullptr: allowed
};

class Roles : public testsupport::InTempDir, public testing::WithParamInterface<Case> {};

TEST_P(Roles, ChoiceIsRunOrRefusedWithNothingOpened) {
  const Case& c = GetParam();
  const std::string conf = stationconf();
  const std::string records = bytes(makerecord("AB1", {"FIRST"}));
  testsupport::writefile("vardock.conf", conf);
  testsupport::writefile("filename", records);
  const std::vector<std::string> before = testsupport::listing();
  // The choice, then whatever its command or the menu reads; the input ends at the next menu or
  // inside the command.
  const testsupport::Run run =
      runprogram("zint\r x", std::string(c.account) + "\n" + std::to_string(c.choice) + "\n");
  const std::string start = signedin() + screens::kBanner + screens::kMainMenu;
  ASSERT_EQ(run.out.compare(0, start.size(), start), 0) << run.out;
  const std::string after = run.out.substr(start.size());
  if (c.refusal) {
    EXPECT_EQ(after, std::string(c.refusal) + kBack + kClear + screens::kMainMenu + "\n");
    EXPECT_EQ(testsupport::listing(), before) << "nothing made: no lock, no scratch file";
  } else {
    for (const char* refusal : {kAdd, kModify, kDelete})
      EXPECT_EQ(after.find(refusal), std::string::npos) << after;
    EXPECT_NE(after, "\n") << "the command ran: it wrote more than the end of input's newline";
  }
  EXPECT_EQ(testsupport::readfile("filename"), records) << "the register is untouched";
  EXPECT_EQ(testsupport::readfile("vardock.conf"), conf);
}

// kobu is the first account, written as the one operator; lena a further supervisor.
const Case kCases[] = {
    {"rita", 1, kAdd},    {"rita", 2, nullptr}, {"rita", 3, kModify}, {"rita", 4, nullptr},
    {"rita", 5, kDelete}, {"carl", 1, nullptr}, {"carl", 2, nullptr}, {"carl", 3, nullptr},
    {"carl", 4, nullptr}, {"carl", 5, kDelete}, {"kobu", 1, nullptr}, {"kobu", 3, nullptr},
    {"kobu", 5, nullptr}, {"lena", 1, nullptr}, {"lena", 3, nullptr}, {"lena", 5, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Menu, Roles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.account) + "_" +
                                  std::to_string(info.param.choice);
                         });

// A refused choice leaves the session as it was: the next choice the role allows runs.
using RoleMenu = testsupport::InTempDir;

TEST_F(RoleMenu, ReaderRefusedDeleteThenLists) {
  testsupport::writefile("vardock.conf", stationconf());
  testsupport::writefile("filename", bytes(makerecord("AB1", {"FIRST"})));
  const testsupport::Run run = runprogram("zint\r xy", "rita\n5\n4\n");
  const std::size_t refused = run.out.find(kDelete);
  ASSERT_NE(refused, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("FIRST", refused), std::string::npos) << "the list ran after it";
}

}  // namespace
