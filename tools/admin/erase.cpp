// erase: a person's records out of the register (as a delete removes them) and their data out of
// every entry of the journal that holds them, each entry's digests kept so that the chain still
// verifies; then an entry of who erased which code, when and why.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin.h"
#include "journalled.h"
#include "journalread.h"
#include "store/atomicfile.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "store/lock.h"
#include "sys/sys.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace admin {

namespace {

constexpr char kErased[] = "erased";

// Whether data hold a record of the code: an object whose "id" is it, at any depth.
bool holds(const Json& data, const std::string& code) {
  if (data.is_object()) {
    if (const auto id = data.find("id"); id != data.end() && id->is_string() && *id == code)
      return true;
    for (const auto& item : data.items())
      if (holds(item.value(), code)) return true;
  } else if (data.is_array()) {
    for (const Json& item : data)
      if (holds(item, code)) return true;
  }
  return false;
}

// The entries of the code in one file of the journal: the data of each, up to the entry `upto`
// (0: all), replaced by the marker; the file replaced whole, atomically, when one changed. A torn
// last line (the start of an entry a kill cut short) is dropped: it may hold the data too.
// Returns 0 or an errno value; `blanked` counts the entries.
int blankfile(const std::string& path, const std::string& code, long long upto, store::Locked* held,
              long long& blanked) {
  std::string bytes;
  if (const int err = readwhole(path, bytes); err != 0) return err;
  std::string out;
  out.reserve(bytes.size());
  bool changed = false;
  eachline(bytes, [&](std::string_view line, long long, bool ended) {
    if (!ended) {
      changed = true;
      return true;
    }
    Json e = Json::parse(line, nullptr, false);
    const auto data = e.is_object() ? e.find("data") : Json().end();
    if (e.is_object() && data != e.end() && !(data->is_string() && *data == kErased) &&
        (upto == 0 || numberof(e, "seq") < upto) &&
        (textof(e, "code") == store::jsontext(code) || holds(*data, store::jsontext(code)))) {
      *data = kErased;
      out += e.dump();
      ++blanked;
      changed = true;
    } else {
      out.append(line);
    }
    out += '\n';
    return true;
  });
  if (!changed) return 0;
  sys::FileStat st;
  if (sys::calls().lstat(path.c_str(), &st) != 0) return errno;
  store::AtomicFile fresh;
  if (const sys::Err err = fresh.create(path.c_str(), st.perms & 07777); err.failed())
    return err.no();
  if (const sys::Err err = fresh.write(out.data(), out.size()); err.failed()) return err.no();
  if (held) held->beforereplace();
  if (const sys::Err err = fresh.commit(); err.failed()) return err.no();
  return 0;
}

struct Options {
  std::string reason;
};

int run(const Options& o, const Args& operands) {
  if (operands.size() != 1) return usage(kErase, "give the CODE to erase");
  const std::string& code = operands[0];
  if (code.empty() || code.size() > kIdChars)
    return usage(kErase, "a code has 1 to " + std::to_string(kIdChars) + " bytes");
  if (o.reason.empty()) return usage(kErase, "give the reason, --reason TEXT");
  const char* const nothing = "; nothing was erased";
  sys::FileStat st;
  if (sys::calls().lstat(store::kJournalFile, &st) != 0) {
    fail(store::kJournalFile, std::string("there is no journal here") + nothing);
    return kUsage;
  }
  {
    store::JournalStatus status;
    if (const sys::Err err = store::journalstatus(store::kJournalFile, status); err.failed()) {
      fail(store::kJournalFile,
           std::string("cannot be read: ") + std::strerror(err.no()) + nothing);
      return kUsage;
    }
    if (!status.on) {
      fail(store::kJournalFile, std::string("is off: turn it on first (journal on), so that the "
                                            "erasure is in it") +
                                    nothing);
      return kRefused;
    }
  }
  store::Journal journal = stationjournal();
  // Texts as an entry writes a field, whatever their bytes.
  Json skeleton = {
      {"op", "erase"}, {"code", store::jsontext(code)},       {"position", nullptr},
      {"size", 0},     {"reason", store::jsontext(o.reason)}, {"removed", Json::array()}};
  long long seq = 0;
  long long removed = 0;
  Waiting waiting;
  {
    store::DataFile data(&waiting);
    const store::Failure opened = data.open(store::DataFile::Mode::update);
    if (opened.failed() && !opened.absent()) {
      fail(store::kDataFile, openerror(opened) + nothing);
      return kRefused;
    }
    if (!opened.failed()) {
      tellcutback(data);
      skeleton["size"] = data.size();
      // Under the exclusive lock from here to the rename: the records of the code are found,
      // their positions and digests (never their fields) written ahead, then the copy without
      // them replaces the register.
      data.rewind();
      long long position = 0;
      while (const record* r = data.next()) {
        if (hascode(*r, code.data(), code.size())) {
          if (removed == 0) skeleton["position"] = position;
          skeleton["removed"].push_back(
              {{"position", position}, {"sha256", store::recordsha256(*r)}});
          ++removed;
        }
        ++position;
      }
      if (data.failed()) {
        fail(store::kDataFile,
             std::string("cannot be read to its end: ") + std::strerror(errno) + nothing);
        return kUsage;
      }
      if (removed > 0) {
        long long free = 0;
        if (sys::calls().freespace(store::kDataFile, data.fd(), &free) == 0 && free < data.size()) {
          fail(store::kDataFile,
               "the file system has not room for its copy" + std::string(nothing));
          return kRefused;
        }
        if (const store::Failure f = journal.intend(skeleton, nullptr, &seq); f.failed()) {
          unjournalled(f, nothing);
          return kRefused;
        }
        if (seq == 0) {
          fail(store::kJournalFile, std::string("was turned off meanwhile") + nothing);
          return kRefused;
        }
        data.rewind();
        store::Scratch scratch;
        const store::Copied copied =
            store::deletebycopying(data, scratch, code.data(), code.size());
        static_cast<void>(journal.settle(seq, copied == store::Copied::replaced,
                                         {{"code", store::jsontext(code)}}));
        if (copied != store::Copied::replaced) {
          fail(store::kDataFile,
               std::string("cannot be rewritten without the records of ") + shown(code) + nothing);
          return kRefused;
        }
      }
    }
    if (removed == 0) {
      // No record is stored: the journal's data are erased all the same, under an entry of its
      // own, written under the register's lock still held so that none is stored meanwhile.
      if (const store::Failure f = journal.intend(skeleton, nullptr, &seq); f.failed()) {
        unjournalled(f, nothing);
        return kRefused;
      }
      static_cast<void>(journal.settle(seq, true, {{"code", store::jsontext(code)}}));
    }
    data.close();
  }
  if (seq == 0) {
    fail(store::kJournalFile, std::string("was turned off meanwhile") + nothing);
    return kRefused;
  }

  // Every earlier entry of the code, in every file of the chain in the station, under the
  // register's lock and then the journal's, as a change takes them: no entry is appended meanwhile.
  // The register is opened again: the delete's copy gave its lock back once it replaced it.
  long long blanked = 0;
  int err = 0;
  std::string where;
  {
    store::DataFile reg(&waiting);
    const store::Failure opened = reg.open(store::DataFile::Mode::update);
    if (opened.failed() && !opened.absent()) {
      fail(store::kDataFile, openerror(opened) + "; the journal's data of " + shown(code) +
                                 " were not erased: run erase again");
      return kRefused;
    }
    store::Locked held;
    if (const store::Failure f =
            held.open(store::kJournalFile, O_RDWR | O_BINARY | O_NOFOLLOW, 0600,
                      store::Guard::journal, sys::LockMode::exclusive, &waiting);
        f.failed()) {
      unjournalled(f, "; the journal's data of " + shown(code) +
                          " were not erased: run erase "
                          "again");
      return kRefused;
    }
    for (const std::string& file : stationchain()) {
      const bool current = file == store::kJournalFile;
      err = blankfile(file, code, current ? seq : 0, current ? &held : nullptr, blanked);
      if (err != 0) {
        where = file;
        break;
      }
    }
  }
  if (err != 0) {
    fail(where, std::string("cannot be rewritten: ") + std::strerror(err) + "; its data of " +
                    shown(code) + " are not all erased: run erase again");
    return kRefused;
  }
  std::printf(
      "%s: %s removed from the register, the data of %s erased from the journal (entry "
      "%lld)\n",
      shown(code).c_str(), counted(removed, "record").c_str(),
      (std::to_string(blanked) + (blanked == 1 ? " entry" : " entries")).c_str(), seq);
  return kDone;
}

Declared declare() {
  auto o = std::make_shared<Options>();
  Declared d;
  d.options = {cli::valued({"--reason"}, "TEXT",
                           "why the code is erased (a court order, a request): kept in the\n"
                           "journal's entry",
                           o->reason)};
  d.options.back().synopsis = "--reason TEXT";  // not optional
  d.run = [o](const Args& operands) { return run(*o, operands); };
  return d;
}

}  // namespace

const Subcommand kErase = {
    "erase",
    "removes a person's records and their data in the journal",
    "CODE",
    cli::Complete::nothing,
    "Removes every record with the code CODE from the register, as a delete does, then replaces\n"
    "the data of every entry of the journal that holds that code with \"erased\" (its digest\n"
    "stays, so the chain still verifies), in vardock.journal and in the rotated files before it\n"
    "that are in the station, each file rewritten atomically under the journal's lock; then\n"
    "writes who erased which code, when and why. Backups, filename.before-restore and pieces\n"
    "saved by check --repair are not touched: erase the code there by hand. A code that no\n"
    "record has any more still has its data erased from the journal; an erase that a kill\n"
    "stopped is finished by running it again.\n",
    "Exit status: 0 erased, 1 refused or failed (told what was done), 2 a usage error.\n",
    declare};

}  // namespace admin
