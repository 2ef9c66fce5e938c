// The installation's credentials in "vardock.conf" in the working directory, one "key = value" a
// line: the operator name in the clear, the two passwords as Argon2id PHC strings.
#pragma once

#include <cstddef>
#include <string>

#include "sys/err.h"

namespace settings {

constexpr const char kSettingsFile[] = "vardock.conf";

constexpr std::size_t kNameMax = 9;       // operator name: one word of 1 to 9 characters
constexpr std::size_t kPasswordMax = 10;  // operator password: 1 to 10 characters
constexpr std::size_t kDeleteKeys = 4;    // delete password: exactly 4 characters

constexpr const char kInitialName[] = "kobu";
constexpr const char kInitialPassword[] = "zint";  // both passwords at first

struct Settings {
  std::string name;          // operator name
  std::string passwordhash;  // PHC string of the operator password
  std::string deletehash;    // PHC string of the delete password, lower-cased
};

// The forms of the three settings. A blank is any of " \t\n\v\f\r"; a name holds no NUL either.
bool nameinform(const char* name, std::size_t n);
bool passwordinform(std::size_t n);
bool deleteinform(std::size_t n);

// Each sets one setting from a value in its form (the delete password is lower-cased before it is
// hashed). False, with s unchanged, when the value is outside its form or hashing failed.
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

enum class Setting { name, password, deletepassword };

// Reads the file at path again under its own lock, sets `which` to its value in `from` (the other
// two stay as the file has them) and replaces the file before the lock is given back: so two
// changes made at once never undo each other. False with error set as savesettings does, or when
// the file cannot be locked, read or parsed.
bool savesetting(Setting which, const Settings& from, std::string& error,
                 const char* path = kSettingsFile);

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

// The sign-in check. Always compares the name (in constant time) and computes the password hash, so
// the time taken never tells which of the two was wrong. A name or password outside its form never
// matches. A hash that could not be computed (no memory for it) is no answer either way: false,
// with *unchecked (when given) saying why; done otherwise.
bool checkoperator(const Settings& s, const char* name, std::size_t namelen, const char* pw,
                   std::size_t pwlen, sys::Err* unchecked = nullptr);

// The delete check: the keys with ASCII letters lower-cased, exactly kDeleteKeys of them, against
// the delete hash. The hash is computed whatever n is; *unchecked as for checkoperator.
bool checkdelete(const Settings& s, const char* keys, std::size_t n, sys::Err* unchecked = nullptr);

}  // namespace settings
