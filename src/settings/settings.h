// The installation's credentials in "vardock.conf" in the working directory, one "key = value" a
// line: the accounts (name in the clear, password as an Argon2id PHC string, role, locked or not)
// and the station's delete password.
//
// The first account is written as the file always had its one operator ("operator name",
// "operator password"), with "operator role" and "operator locked" only when it is not an unlocked
// supervisor; each further account is one line "account = NAME ROLE unlocked|locked PHC". So a
// station with one unlocked supervisor keeps a file that every older build reads, and an older
// build refuses (never misreads) a file with more accounts or a lesser first account.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/encoding.h"
#include "store/journalmode.h"
#include "sys/err.h"

namespace settings {

constexpr const char kSettingsFile[] = "vardock.conf";

constexpr std::size_t kNameMax = 9;       // operator name: one word of 1 to 9 characters
constexpr std::size_t kPasswordMax = 10;  // operator password: 1 to 10 characters
constexpr std::size_t kDeleteKeys = 4;    // delete password: exactly 4 characters

constexpr const char kInitialName[] = "kobu";
constexpr const char kInitialPassword[] = "zint";  // both passwords at first

// Each role allows what the one before allows, and more.
enum class Role { reader, clerk, supervisor };

constexpr const char* kRoleNames[] = {"reader", "clerk", "supervisor"};

// The role named `name`; false for a name that is no role.
bool rolenamed(std::string_view name, Role& role);
const char* rolename(Role role);

struct Account {
  std::string name;                 // one word of 1 to 9 characters
  std::string passwordhash;         // PHC string of its password
  std::string role = "supervisor";  // as the file has it: an unknown role allows nothing
  bool locked = false;
};

struct Settings {
  std::vector<Account> accounts;  // one at least, once parsed; the first is the "operator"
  std::string deletehash;         // PHC string of the delete password, lower-cased
  // "journal = on" or "journal = on reads"; off is no line at all, so a station that never turns
  // it on keeps its file byte for byte, and an older build refuses a file that says on.
  store::JournalMode journal = store::JournalMode::off;
  // The register's declared encoding, one line "encoding = NAME" when there is one: a file without
  // it is written back byte for byte as it was.
  store::Encoding encoding = store::Encoding::none;
};

// The account named name, or nullptr (the first when the name is given twice).
Account* findaccount(Settings& s, std::string_view name);
const Account* findaccount(const Settings& s, std::string_view name);

// How many unlocked supervisors s has.
std::size_t unlockedsupervisors(const Settings& s);

// Who signed in, for the rest of the session.
struct Operator {
  std::string name;
  Role role = Role::reader;
};

// Whether role allows the menu's choice (1 add, 2 search, 3 modify, 4 list, 5 delete).
bool allows(Role role, int choice);

// The forms of the three settings. A blank is any of " \t\n\v\f\r"; a name holds no NUL either.
bool nameinform(const char* name, std::size_t n);
bool passwordinform(std::size_t n);
bool deleteinform(std::size_t n);

// Each sets one setting from a value in its form (the delete password is lower-cased before it is
// hashed); the name and the password are the first account's (made when there is none). False, with
// s unchanged, when the value is outside its form or hashing failed.
bool setname(Settings& s, const char* name, std::size_t n);
bool setpassword(Settings& s, const char* pw, std::size_t n);
bool setdeletepassword(Settings& s, const char* pw, std::size_t n);
// Whether two entries are one delete password, as the delete check compares keys: ASCII letters
// in either case.
bool samedeletepassword(const char* a, std::size_t an, const char* b, std::size_t bn);

// kobu / zint / zint, freshly salted.
bool initialsettings(Settings& s);

// Reads the settings file at path. When it is absent, creates it atomically (mode 0600) with the
// initial values, never replacing a file that appeared meanwhile, and writes nothing to the screen.
// A present file is only read, and refused when it is unsafe: others can write it (a group or world
// write bit), or it is owned by neither this account nor root (POSIX). A symbolic link in its place
// is refused, never followed, as in the register's (a dangling one too: nothing is made through
// it). On failure returns false and sets error to one line naming the file (and the line, where
// there is one) that never shows a value from the file.
bool loadsettings(Settings& s, std::string& error, const char* path = kSettingsFile);

// What readsettings does with an unsafe file: refuses it, as every reader that takes the passwords
// from it must, or reads it all the same, for a check that tells the administrator.
enum class Unsafe { refuse, read };

// Reads the settings file at path and never creates it. False, with error as loadsettings gives
// it, when it cannot be read or parsed, is a symbolic link, or is unsafe (unless read); *absent
// (when given) then says whether it is not there.
bool readsettings(Settings& s, std::string& error, bool* absent = nullptr,
                  const char* path = kSettingsFile, Unsafe unsafe = Unsafe::refuse);

// The parser behind loadsettings, on the file's bytes; path only names the file in the error.
bool parsesettings(const std::string& text, const char* path, Settings& s, std::string& error);

// The file's text for s.
std::string formatsettings(const Settings& s);

// Replaces the file at path atomically (temporary file in the same directory, fsync, rename, mode
// 0600). A symbolic link at path is refused, and left as it is with the file it names.
bool savesettings(const Settings& s, std::string& error, const char* path = kSettingsFile);

// Sets an account's password hash from a password in its form.
bool setaccountpassword(Account& a, const char* pw, std::size_t n);

enum class Setting { name, password, deletepassword };

// Reads the file at path again under its own lock, sets `which` to its value in `from` (the other
// two stay as the file has them) and replaces the file before the lock is given back: so two
// changes made at once never undo each other. False with error set as savesettings does, or when
// the file cannot be locked, read or parsed.
bool savesetting(Setting which, const Settings& from, std::string& error,
                 const char* path = kSettingsFile);

// A change of the accounts: applied to the file's settings as read under its lock; false, with
// `why` set (one line, no secret), to refuse it and leave the file as it is.
using Change = bool (*)(Settings& s, const void* context, std::string& why);

// Reads the file at path under its lock, applies change and, when it accepts, replaces the file
// before the lock is given back. False with error set as savesetting sets it, or to the change's
// refusal (then *refused, when given, is true).
bool changesettings(Change change, const void* context, std::string& error,
                    const char* path = kSettingsFile, bool* refused = nullptr);

// Creates the file at path atomically with s, as loadsettings creates the initial one: never
// replacing a file that is there, even one made since it was found absent (then false, with
// *appeared set when given).
bool createsettings(const Settings& s, std::string& error, const char* path = kSettingsFile,
                    bool* appeared = nullptr);

// Which settings are still the installation's initial ones: the name compared with kobu, each
// password hash checked against zint. `err` when a hash could not be computed; that password is
// then not counted.
struct Initial {
  bool name = false;
  bool password = false;
  bool deletepassword = false;
  sys::Err err;
};
Initial stillinitial(const Settings& s);

// Whether the account's password is still the installation's initial one; `err` set when the hash
// could not be computed (then false).
bool initialpassword(const Account& a, sys::Err& err);

// The sign-in check. The name typed picks the account (compared with every account's, in constant
// time); exactly one password hash is computed whatever was typed, so the time taken never tells
// a wrong name, a wrong password and a locked account apart. A name that is no account, is given
// twice, is locked or has an unknown role, and a name or password outside its form, never match.
// A hash that could not be computed (no memory for it) is no answer either way: false, with
// *unchecked (when given) saying why; done otherwise. On a match *who (when given) is set.
bool checkoperator(const Settings& s, const char* name, std::size_t namelen, const char* pw,
                   std::size_t pwlen, sys::Err* unchecked = nullptr, Operator* who = nullptr);

// The delete check: the keys with ASCII letters lower-cased, exactly kDeleteKeys of them, against
// the delete hash. The hash is computed whatever n is; *unchecked as for checkoperator.
bool checkdelete(const Settings& s, const char* keys, std::size_t n, sys::Err* unchecked = nullptr);

}  // namespace settings
