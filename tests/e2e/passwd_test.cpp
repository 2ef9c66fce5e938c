// vardock-passwd as a person and a script run it: lines piped on standard input, and masked entry
// on its terminal, with the terminal's settings put back however the entry ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"

#ifndef VARDOCK_PASSWD_BIN
#error "VARDOCK_PASSWD_BIN must name the vardock-passwd program"
#endif

namespace {

using e2e::Pty;
using e2e::Stream;
using settings::checkdelete;
using settings::checkoperator;
using settings::Settings;

struct Outcome {
  e2e::Status status;
  std::string out;  // standard output
  std::string err;  // what the terminal showed: standard error
};

// Each test runs in a fresh, empty directory of its own.
class Passwd : public ::testing::Test {
 protected:
  // The tool with standard input a file that holds `input`, standard output a pipe of its own:
  // nothing is prompted, the values are read as lines. A file, not a pipe: a run refused before it
  // reads anything may end before a pipe could be written to.
  Outcome runtool(const std::vector<std::string>& args, const std::string& input) {
    e2e::Options o = options(args);
    o.in = e2e::Input::file;
    o.in_file = inputs_.file("input");
    e2e::writefile(o.in_file, input);
    o.out = e2e::Output::pipe;
    Pty p = Pty::start(o);
    Outcome r;
    r.status = p.wait();
    EXPECT_TRUE(p.drain());
    r.out = p.transcript(Stream::out);
    r.err = Pty::normalise(p.transcript(Stream::tty));
    return r;
  }

  // The tool on its terminal, as a person runs it.
  Pty onterminal(const std::vector<std::string>& args) { return Pty::start(options(args)); }

  e2e::Options options(const std::vector<std::string>& args) const {
    e2e::Options o;
    o.path = VARDOCK_PASSWD_BIN;
    o.args = args;
    o.cwd = dir_.path();
    return o;
  }

  std::string conf() const { return dir_.file(settings::kSettingsFile); }

  Settings load() const {
    Settings s;
    std::string error;
    EXPECT_TRUE(settings::loadsettings(s, error, conf().c_str())) << error;
    return s;
  }

  // The names in the directory, sorted, but the station's lock file (e2e::entries).
  std::vector<std::string> listing() const { return e2e::entries(dir_.path()); }

  e2e::TempDir dir_{"vardock-passwd"};
  e2e::TempDir inputs_{"vardock-passwd-input"};  // beside the working directory, never in it
};

TEST_F(Passwd, ChangesTheOperatorPassword) {
  Outcome o = runtool({"password"}, "neu1\nneu1\n");
  EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
  EXPECT_EQ(o.out, "vardock-passwd: operator password changed in vardock.conf\n");
  EXPECT_EQ(o.err, "");
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "neu1", 4));
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));  // the other settings stay
  EXPECT_EQ(e2e::readfile(conf()).find("neu1"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(conf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});

  // Ten characters is the longest; the last line may lack its newline.
  o = runtool({"password"}, "0123456789\r\n0123456789");
  EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
  s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "0123456789", 10));
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "neu1", 4));
}

TEST_F(Passwd, ChangesTheDeletePasswordInLowerCase) {
  // The repetition is compared as the delete command compares its keys: capitals or not.
  for (const char* input : {"AbCd\nAbCd\n", "AbCd\nabcd\n", "abcd\nABCD\n", "AbCd\naBcD\n"}) {
    SCOPED_TRACE(input);
    std::filesystem::remove(conf());
    Outcome o = runtool({"delete"}, input);
    EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
    EXPECT_EQ(o.out, "vardock-passwd: delete password changed in vardock.conf\n");
    Settings s = load();
    EXPECT_EQ(settings::verifypassword(s.deletehash, "abcd", 4), settings::Verdict::match);
    EXPECT_TRUE(checkdelete(s, "ABCD", 4));
    EXPECT_FALSE(checkdelete(s, "zint", 4));
    EXPECT_TRUE(checkoperator(s, "kobu", 4, "zint", 4));
  }
}

TEST_F(Passwd, DashCChangesTheSettingsOfTheDirectoryGiven) {
  e2e::TempDir station("vardock-passwd-c");
  const std::vector<std::vector<std::string>> lines = {
      {"-C", station.path(), "name"},
      {"-C" + station.path(), "name"},
      {"name", "-C", station.path()},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(args.back());
    std::filesystem::remove(station.file("vardock.conf"));
    Outcome o = runtool(args, "chief\n");
    EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
    Settings s;
    std::string error;
    ASSERT_TRUE(settings::loadsettings(s, error, station.file("vardock.conf").c_str())) << error;
    EXPECT_EQ(s.accounts[0].name, "chief");
    EXPECT_EQ(listing(), std::vector<std::string>{}) << "nothing in the working directory";
  }
  Outcome status = runtool({"-C", station.path()}, "");
  EXPECT_TRUE(e2e::exited_with(status.status, 0));
  EXPECT_NE(status.out.find("operator name      changed"), std::string::npos) << status.out;
  Outcome nowhere = runtool({"-C", station.file("nowhere"), "name"}, "chief\n");
  EXPECT_TRUE(e2e::exited_with(nowhere.status, 2));
  EXPECT_EQ(nowhere.err,
            "vardock-passwd: " + station.file("nowhere") + ": No such file or directory\n");
}

TEST_F(Passwd, ChangesTheName) {
  for (const char* input : {"chief\n", "chief", "chief\r\n"}) {
    SCOPED_TRACE(input);
    std::filesystem::remove(conf());
    Outcome o = runtool({"name"}, input);
    EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
    EXPECT_EQ(o.out, "vardock-passwd: operator name changed in vardock.conf\n");
    Settings s = load();
    EXPECT_EQ(s.accounts[0].name, "chief");
    EXPECT_TRUE(checkoperator(s, "chief", 5, "zint", 4));
    EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
  }
}

struct Refusal {
  const char* setting;
  std::string input;
  const char* says;
};

TEST_F(Passwd, RefusesEntriesOutsideTheirFormOrThatDiffer) {
  const Refusal cases[] = {
      {"password", "secret1\nsecret2\n", "differ"},
      {"password", "secret1\nSecret1\n", "differ"},
      {"password", "secret1\n", "ended"},
      {"password", "", "ended"},
      {"password", "\n\n", "1 to 10"},
      {"password", "0123456789a\n0123456789a\n", "1 to 10"},
      {"delete", "abc\nabc\n", "exactly 4"},
      {"delete", "abcde\nabcde\n", "exactly 4"},
      {"delete", "abcd\nabce\n", "differ"},
      {"name", "chief officer\n", "one word"},
      {"name", "chief\t\n", "one word"},
      {"name", "abcdefghij\n", "one word"},
      {"name", "\n", "one word"},
      {"name", "", "no name"},
  };
  Settings before = load();
  const std::string text = e2e::readfile(conf());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.input);
    Outcome o = runtool({c.setting}, c.input);
    EXPECT_TRUE(e2e::exited_with(o.status, 1));
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing was changed"), std::string::npos) << o.err;
    for (const char* typed : {"secret", "abc", "chief"}) {
      EXPECT_EQ(o.err.find(typed), std::string::npos) << o.err;
    }
    EXPECT_EQ(e2e::readfile(conf()), text);
    EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
  }
}

// Without a vardock.conf, a refused run leaves the directory as it found it; an accepted one makes
// the file with the initial values and the change.
TEST_F(Passwd, AbsentFileIsMadeOnlyWithAnAcceptedChange) {
  const Refusal refused[] = {
      {"password", "secret1\nsecret2\n", "differ"},
      {"delete", "abc\nabc\n", "exactly 4"},
      {"name", "chief officer\n", "one word"},
      {"name", "", "no name"},
  };
  for (const Refusal& c : refused) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.input);
    Outcome o = runtool({c.setting}, c.input);
    EXPECT_TRUE(e2e::exited_with(o.status, 1));
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(listing(), std::vector<std::string>{}) << "the directory is as it was";
  }
  Outcome o = runtool({"password"}, "neu1\nneu1\n");
  EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "neu1", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));
  struct stat st;
  ASSERT_EQ(stat(conf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Without a setting: which of the three are still every installation's, how to change them, and
// nothing written, nor any password shown but the installation's own.
TEST_F(Passwd, WithoutASettingTellsWhatIsStillTheInstallationsDefault) {
  Outcome o = runtool({}, "");
  EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
  EXPECT_EQ(o.out,
            "vardock-passwd: there is no vardock.conf here yet. vardock makes it at its first "
            "start with the\ninstallation's settings, operator name kobu and both passwords zint, "
            "which every installation\nhas; set all three before the station is used:\n"
            "    vardock-passwd name\n    vardock-passwd password\n    vardock-passwd delete\n");
  EXPECT_EQ(listing(), std::vector<std::string>{}) << "it never makes vardock.conf";

  struct Step {
    const char* setting;
    const char* input;
    std::string told;
  };
  const std::string head = "vardock-passwd: the settings in vardock.conf\n";
  const std::string tail =
      "Every installation starts with operator name kobu and both passwords zint.\n";
  auto still = [](const std::string& what, const std::string& setting) {
    return "    " + what + std::string(19 - what.size(), ' ') +
           "still the installation's default: change it with vardock-passwd " + setting + "\n";
  };
  auto changed = [](const std::string& what) {
    return "    " + what + std::string(19 - what.size(), ' ') + "changed\n";
  };
  const std::string password = still("operator password", "password");
  const std::string del = still("delete password", "delete");
  const Step steps[] = {
      {nullptr, nullptr, head + still("operator name", "name") + password + del + tail},
      {"name", "chief\n", head + changed("operator name") + password + del + tail},
      // The same as the default, as it is compared without case.
      {"delete", "ZINT\nZINT\n", head + changed("operator name") + password + del + tail},
      {"password", "s3cret\ns3cret\n", ""},
      {"delete", "k3y9\nk3y9\n",
       head + changed("operator name") + changed("operator password") + changed("delete password")},
  };
  load();  // the initial file, as vardock makes it
  for (const Step& step : steps) {
    if (step.setting) {
      SCOPED_TRACE(step.setting);
      ASSERT_TRUE(e2e::exited_with(runtool({step.setting}, step.input).status, 0));
    }
    if (step.told.empty()) continue;
    const std::string text = e2e::readfile(conf());
    Outcome told = runtool({}, "");
    EXPECT_TRUE(e2e::exited_with(told.status, 0)) << told.err;
    EXPECT_EQ(told.out, step.told);
    EXPECT_EQ(told.err, "");
    for (const char* secret : {"s3cret", "k3y9"})
      EXPECT_EQ(told.out.find(secret), std::string::npos);
    EXPECT_EQ(e2e::readfile(conf()), text) << "nothing is written";
  }
}

TEST_F(Passwd, MalformedFileIsLeftAlone) {
  const std::string text = "operator name = kobu\noperator password = zint\n";
  e2e::writefile(conf(), text);
  Outcome o = runtool({"password"}, "neu1\nneu1\n");
  EXPECT_TRUE(e2e::exited_with(o.status, 1));
  EXPECT_EQ(o.err.rfind("vardock-passwd: vardock.conf, line 2: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.find("zint"), std::string::npos) << o.err;
  EXPECT_EQ(e2e::readfile(conf()), text);
}

// A vardock.conf that others can write, or that another account owns, could have been set by
// anyone: vardock and vardock-passwd refuse it with one line naming it and what is wrong, status 1,
// and leave it as it is.
TEST_F(Passwd, UnsafeSettingsAreRefusedByEveryProgram) {
  struct Case {
    const char* what;
    int mode;
    bool givenaway;  // chowned to nobody: root only
    const char* says;
  };
  const Case cases[] = {
      {"world-writable", 0666, false, "every account can write to it (mode 0666)"},
      {"group-writable", 0660, false, "its group can write to it (mode 0660)"},
      {"owned by nobody", 0600, true, "it belongs to another account (uid 65534)"},
  };
  load();
  const std::string text = e2e::readfile(conf());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.givenaway && geteuid() != 0) continue;  // only root can give a file away
    ASSERT_EQ(chmod(conf().c_str(), static_cast<mode_t>(c.mode)), 0);
    if (c.givenaway) {
      ASSERT_EQ(chown(conf().c_str(), 65534, 65534), 0);
    }
    const std::string line = std::string("vardock.conf: unsafe settings file: ") + c.says;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"name"}, std::vector<std::string>{}}) {
      Outcome o = runtool(args, "chief\n");
      EXPECT_TRUE(e2e::exited_with(o.status, 1));
      EXPECT_EQ(o.err.rfind("vardock-passwd: " + line, 0), 0u) << o.err;
      EXPECT_EQ(o.out, "");
    }
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir_.path());
    EXPECT_TRUE(e2e::exited_with(p.wait(), 1));
    const std::string seen = Pty::normalise(p.transcript());
    EXPECT_EQ(seen.rfind("vardock: " + line, 0), 0u) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << "one line: " << seen;
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    EXPECT_EQ(e2e::readfile(conf()), text);
    EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
    if (c.givenaway) {
      ASSERT_EQ(chown(conf().c_str(), 0, 0), 0);
    }
  }
}

// vardock.conf as a symbolic link (to a file that several stations share, or to nothing): refused
// by vardock at its start, by vardock-passwd for the status and every change, and told as a finding
// by vardock-admin check, with one line each. The link and the file it names stay as they were,
// nothing is made through a dangling one, and no temporary file is left on either side.
TEST_F(Passwd, ASymbolicLinkIsRefusedByEveryProgram) {
  e2e::TempDir shared("vardock-passwd-shared");
  const std::string target = shared.file("stations.conf");
  load();  // made here, then moved there
  ASSERT_EQ(std::rename(conf().c_str(), target.c_str()), 0);
  const std::string text = e2e::readfile(target);
  e2e::writefile(dir_.file("filename"), e2e::record("A12", {"RAVI"}));
  ASSERT_EQ(chmod(dir_.file("filename").c_str(), 0600), 0);
  const std::string passwdline = std::string("vardock-passwd: ") + screens::kSettingsLink + "\n";
  struct Run {
    const char* what;
    std::vector<std::string> args;  // of vardock-passwd, or none for the others
    enum { vardock, passwd, check } program;
  };
  const Run runs[] = {
      {"vardock", {}, Run::vardock},
      {"vardock-passwd name", {"name"}, Run::passwd},
      {"vardock-passwd password", {"password"}, Run::passwd},
      {"vardock-passwd delete", {"delete"}, Run::passwd},
      {"vardock-passwd", {}, Run::passwd},
      {"vardock-admin check", {}, Run::check},
  };
  for (const std::string& to : {target, shared.file("nothing.conf")}) {
    const bool dangling = to != target;
    ASSERT_EQ(symlink(to.c_str(), conf().c_str()), 0);
    for (const Run& r : runs) {
      SCOPED_TRACE(std::string(r.what) + (dangling ? ", a dangling link" : ", a link to a file"));
      if (r.program == Run::vardock) {
        Pty p = Pty::spawn(e2e::thisbuild(), {}, dir_.path());
        EXPECT_TRUE(e2e::exited_with(p.wait(), 1));
        EXPECT_EQ(Pty::normalise(p.transcript()),
                  std::string("vardock: ") + screens::kSettingsLink + "\n");
        EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
      } else if (r.program == Run::passwd) {
        Outcome o = runtool(
            r.args, r.args == std::vector<std::string>{"name"} ? "chief\n" : "abcd\nabcd\n");
        EXPECT_TRUE(e2e::exited_with(o.status, 1));
        EXPECT_EQ(o.err, passwdline);
        EXPECT_EQ(o.out, "");
      } else {
        e2e::Ran o = e2e::runprogram(e2e::adminbin(), {"check"}, dir_.path());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.lines(),
                  (std::vector<std::string>{std::string(screens::kSettingsLink) +
                                                ": vardock and vardock-passwd refuse it, and "
                                                "what it names is not checked",
                                            "1 finding"}));
        EXPECT_EQ(o.err, "");
      }
      char link[512] = {};
      ASSERT_GT(readlink(conf().c_str(), link, sizeof link - 1), 0) << "the link was replaced";
      EXPECT_EQ(std::string(link), to);
      EXPECT_EQ(e2e::readfile(target), text);
      EXPECT_EQ(listing(), (std::vector<std::string>{"filename", "vardock.conf"}));
      EXPECT_EQ(e2e::entries(shared.path()), std::vector<std::string>{"stations.conf"})
          << "nothing made through the link, no temporary file left";
    }
    ASSERT_EQ(unlink(conf().c_str()), 0);
  }
}

// Each account change, run one after the other on one station, and what each leaves.
TEST_F(Passwd, EachAccountChangeIsMadeAndKept) {
  struct Step {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  const Step steps[] = {
      {{"account", "add", "rita"}, "rose1\nrose1\n", "account rita added (clerk)"},
      {{"account", "add", "olaf", "--role", "reader"}, "oak\noak\n", "account olaf added (reader)"},
      {{"account", "add", "--role=supervisor", "lena"},
       "lime\nlime\n",
       "account lena added (supervisor)"},
      {{"account", "role", "olaf", "clerk"}, "", "account olaf given its role (clerk)"},
      {{"account", "lock", "rita"}, "", "account rita locked"},
      {{"account", "password", "olaf"}, "pine\npine\n", "account olaf given its password"},
      {{"account", "lock", "kobu"}, "", "account kobu locked"},  // lena is a supervisor too
      {{"account", "remove", "kobu"}, "", "account kobu removed"},
      {{"account", "unlock", "rita"}, "", "account rita unlocked"},
  };
  for (const Step& step : steps) {
    Outcome o = runtool(step.args, step.input);
    EXPECT_TRUE(e2e::exited_with(o.status, 0)) << step.out << ": " << o.err;
    EXPECT_EQ(o.out, "vardock-passwd: " + step.out + " in vardock.conf\n");
  }
  const Settings s = load();
  ASSERT_EQ(s.accounts.size(), 3u);
  const struct {
    const char* name;
    const char* role;
    const char* pw;
  } want[] = {
      {"rita", "clerk", "rose1"}, {"olaf", "clerk", "pine"}, {"lena", "supervisor", "lime"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.accounts[i].name, want[i].name);
    EXPECT_EQ(s.accounts[i].role, want[i].role);
    EXPECT_FALSE(s.accounts[i].locked);
    settings::Operator who;
    EXPECT_TRUE(checkoperator(s, want[i].name, std::strlen(want[i].name), want[i].pw,
                              std::strlen(want[i].pw), nullptr, &who))
        << want[i].name;
  }
  EXPECT_TRUE(checkdelete(s, "zint", 4)) << "the delete password stays the station's";
  const std::string text = e2e::readfile(conf());
  for (const char* pw : {"rose1", "pine", "lime"}) EXPECT_EQ(text.find(pw), std::string::npos);

  Outcome o = runtool({"accounts"}, "");
  EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
  EXPECT_EQ(o.out,
            "vardock-passwd: the accounts in vardock.conf\n"
            "    NAME       ROLE        LOCKED    PASSWORD\n"
            "    rita       clerk       no        changed\n"
            "    olaf       clerk       no        changed\n"
            "    lena       supervisor  no        changed\n");
  o = runtool({}, "");
  EXPECT_TRUE(e2e::exited_with(o.status, 0)) << o.err;
  EXPECT_NE(o.out.find("    2 more accounts, 0 with the installation's default password: "
                       "vardock-passwd accounts lists them\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
}

// Each refusal leaves the file byte for byte, and asks no password for a change it refuses.
TEST_F(Passwd, RefusedAccountChangesLeaveTheFileAsItWas) {
  ASSERT_TRUE(e2e::exited_with(runtool({"account", "add", "rita"}, "rose\nrose\n").status, 0));
  const std::string before = e2e::readfile(conf());
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* why;
  } cases[] = {
      {{"account", "remove", "kobu"}, "", "kobu is the last unlocked supervisor"},
      {{"account", "role", "kobu", "clerk"}, "", "kobu is the last unlocked supervisor"},
      {{"account", "lock", "kobu"}, "", "kobu is the last unlocked supervisor"},
      {{"account", "remove", "nobody"}, "", "there is no account nobody"},
      {{"account", "password", "nobody"}, "x\nx\n", "there is no account nobody"},
      {{"account", "lock", "nobody"}, "", "there is no account nobody"},
      {{"account", "role", "rita", "chief"}, "", "a role is reader, clerk or supervisor"},
      {{"account", "add", "gina", "--role", "admin"}, "g\ng\n", "a role is reader, clerk or"},
      {{"account", "add", "rita"}, "rose\nrose\n", "there is an account rita already"},
      {{"account", "add", "kobu"}, "z\nz\n", "there is an account kobu already"},
      {{"account", "add", "abcdefghij"}, "z\nz\n", "one word of 1 to 9 characters"},
      {{"account", "add", "ri ta"}, "z\nz\n", "one word of 1 to 9 characters"},
      {{"account", "add", "gina"}, "gold\ngolt\n", "the two entries differ"},
      {{"account", "add", "gina"}, "01234567890\n01234567890\n", "1 to 10 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Outcome o = runtool(c.args, c.input);
    EXPECT_TRUE(e2e::exited_with(o.status, 1)) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing was changed"), std::string::npos) << o.err;
    EXPECT_EQ(e2e::readfile(conf()), before);
  }
  {
    // The first account may not take another's name either.
    Outcome o = runtool({"name"}, "rita\n");
    EXPECT_TRUE(e2e::exited_with(o.status, 1)) << o.err;
    EXPECT_NE(o.err.find("there is an account rita already"), std::string::npos) << o.err;
    EXPECT_EQ(e2e::readfile(conf()), before);
  }
  // A name given twice, by hand: neither is changed until one is removed by hand.
  e2e::writefile(conf(), before + before.substr(before.find("account = ")));
  for (const char* action : {"remove", "lock", "unlock"}) {
    Outcome o = runtool({"account", action, "rita"}, "");
    EXPECT_TRUE(e2e::exited_with(o.status, 1)) << o.err;
    EXPECT_NE(o.err.find("two accounts are named rita"), std::string::npos) << o.err;
  }
  // Usage errors: an action without its name, or --role where it has no meaning.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"account", "add"},
                                             {"account", "role", "rita"},
                                             {"account", "frobnicate", "rita"},
                                             {"account", "lock", "rita", "--role", "clerk"},
                                             {"accounts", "--role", "clerk"}}) {
    EXPECT_TRUE(e2e::exited_with(runtool(args, "").status, 2)) << args[1];
  }
}

TEST_F(Passwd, UsageErrors) {
  const std::vector<std::string> cases[] = {
      {"bogus"},
      {"name", "extra"},
      {"-h"},
      {"--help", "name"},
      {"Password"},
      {""},
      {"-C"},
      {"--version", "name"},
      {"--help", "--version"},
      {"-C", ".", "name", "delete"},
      {"--complete"},  // the completion's words missing
  };
  for (const auto& args : cases) {
    Outcome o = runtool(args, "neu1\nneu1\n");
    EXPECT_TRUE(e2e::exited_with(o.status, 2));
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "usage: vardock-passwd [-C DIR] [--help] [--version] "
              "[name|password|delete|accounts|account ACTION NAME]\n");
  }
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(Passwd, HelpAndVersion) {
  Outcome o = runtool({"--help"}, "");
  EXPECT_TRUE(e2e::exited_with(o.status, 0));
  EXPECT_EQ(o.err, "");
  const std::string synopsis = std::string("SYNOPSIS\n    vardock-passwd [-C DIR] [--help] ") +
                               "[--version] [name|password|delete|accounts|account ACTION NAME]\n";
  for (const char* part : {"NAME\n", synopsis.c_str(), "DESCRIPTION\n", "Backspace",
                           "standard input is not a terminal", "EXIT STATUS\n", "FILES\n"}) {
    EXPECT_NE(o.out.find(part), std::string::npos) << part;
  }
  o = runtool({"--version"}, "");
  EXPECT_TRUE(e2e::exited_with(o.status, 0));
  EXPECT_EQ(o.out, std::string("vardock-passwd ") + VARDOCK_VERSION + "\n");
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

bool cooked(const termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

// The tool killed by sig at its masked entry, two keys typed: it dies of sig, with the terminal's
// settings put back.
void killedatmaskedentry(Pty t, const std::string& prompt, int sig) {
  ASSERT_TRUE(t.expect(prompt));
  t.send("ab");
  ASSERT_TRUE(t.expect("**"));
  EXPECT_FALSE(cooked(t.termios_now()));
  t.kill(sig);
  e2e::Status s = t.wait();
  EXPECT_TRUE(e2e::killed_by(s, sig));
  EXPECT_FALSE(s.core) << s.str();
  EXPECT_TRUE(e2e::saneterminal(t.termios_now()));
}

TEST_F(Passwd, MaskedEntryOnTheTerminal) {
  Pty t = onterminal({"password"});
  ASSERT_TRUE(t.expect("New operator password: "));
  EXPECT_FALSE(cooked(t.termios_now()));
  t.send(
      "ab\x7f"
      "c\r");  // Backspace erases here
  ASSERT_TRUE(t.expect("**\b \b*\r\nType it again: "));
  t.send("ac\r");
  ASSERT_TRUE(t.expect("*\r\n"));
  EXPECT_TRUE(e2e::exited_with(t.wait(), 0));
  EXPECT_TRUE(e2e::saneterminal(t.termios_now()));
  EXPECT_NE(t.transcript().find("operator password changed"), std::string::npos) << t.transcript();
  for (const char* typed : {"ab", "ac"}) {
    EXPECT_EQ(t.transcript().find(typed), std::string::npos) << t.transcript();
  }
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "ac", 2));
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
}

TEST_F(Passwd, TerminalIsRestoredWhenCancelledOrKilled) {
  {
    Pty t = onterminal({"delete"});
    ASSERT_TRUE(t.expect("New delete password: "));
    t.send("ab\x03");  // Ctrl-C is read as a key in masked entry
    EXPECT_TRUE(e2e::exited_with(t.wait(), 1));
    EXPECT_TRUE(e2e::saneterminal(t.termios_now()));
    EXPECT_NE(t.transcript().find("cancelled"), std::string::npos) << t.transcript();
  }
  killedatmaskedentry(onterminal({"password"}), "New operator password: ", SIGTERM);
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "zint", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));
}

// Every signal that ends the tool at a masked entry puts the terminal back first, and nothing is
// changed.
TEST_F(Passwd, EveryEndingSignalPutsTheTerminalBack) {
  std::vector<int> signals = e2e::endingsignals();
  signals.push_back(SIGPIPE);  // not ignored here: nothing is written until the entry is done
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    e2e::Options o = options({"delete"});
    o.env = {e2e::plainsignals()};
    killedatmaskedentry(Pty::start(o), "New delete password: ", sig);
    EXPECT_TRUE(checkdelete(load(), "zint", 4));
  }
}

}  // namespace
