// recode: converts a register kept in a code page to UTF-8, whole or not at all. Under the
// settings' lock and then the register's exclusive lock, every record is converted into a
// temporary file beside the register while the old one is copied to a dated file beside it; then,
// with the ending signals held off, a note of what is about to happen is put beside the register,
// the register replaced by a rename, vardock.conf changed to declare utf-8 and the note removed.
// A kill -9 between those steps leaves the note, from which check tells which of them were done.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin.h"
#include "console/console.h"
#include "console/terminal.h"
#include "journalled.h"
#include "process.h"
#include "settings/settings.h"
#include "store/atomicfile.h"
#include "sys/rename.h"
#include "sys/sys.h"

namespace admin {

namespace {

// The copy of the old register once it is in place, until the register is replaced: then it is
// the only copy of what the register held, and stays whatever happens. For the handler of an
// ending signal, which can reach nothing else.
char keptname[1024];
volatile std::sig_atomic_t keptlive = 0;

const char* const kNothing = "; nothing was changed";

struct Job {
  store::Encoding to = store::Encoding::utf8;
  store::Encoding given = store::Encoding::none;  // --from
  // Declared utf-8 already, over text that is not all UTF-8 (the setting forced over a code
  // page's register): the fields that are UTF-8 are what the setting says and stay; the others
  // are converted from --from.
  bool mending = false;
  // How it ended; the lines to tell once every lock is given back.
  enum class End {
    refused,
    usage,
    unreadable,
    already,     // declared utf-8 already, and the text is
    noregister,  // none yet: only the setting
    asciionly,   // nothing to convert: only the setting
    recoded,     // replaced, and the setting changed unless changesettings says otherwise
  };
  End end = End::refused;
  std::vector<std::string> told;                 // on standard error, each after "vardock-admin: "
  store::Encoding was = store::Encoding::none;   // declared before
  store::Encoding from = store::Encoding::none;  // converted from
  long long records = 0;
  long long fields = 0;  // changed
  std::string kept;
  std::optional<Undivided> undivided;  // from the note's making to its removal
};

void refuse(Job& job, Job::End end, const std::string& file, const std::string& why) {
  job.end = end;
  job.told.push_back(file + ": " + why + kNothing);
}

bool ascii(std::string_view t) {
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Buffered writes of whole records to a temporary file, each block also added to a digest.
class Blocks {
 public:
  Blocks(store::AtomicFile& file, Sha256& digest) : file_(file), digest_(digest) {
    buf_.reserve(store::kBlockBytes);
  }
  void add(const void* r) {
    const char* bytes = static_cast<const char*>(r);
    buf_.insert(buf_.end(), bytes, bytes + kRecordSize);
    if (buf_.size() == store::kBlockBytes) flush();
  }
  // False when a write failed: err() tells why.
  bool flush() {
    digest_.add(buf_.data(), buf_.size());
    if (!err_.failed() && !buf_.empty()) err_ = file_.write(buf_.data(), buf_.size());
    buf_.clear();
    return !err_.failed();
  }
  const sys::Err& err() const { return err_; }

 private:
  store::AtomicFile& file_;
  Sha256& digest_;
  std::vector<char> buf_;
  sys::Err err_;
};

// Converts the register, open for update, into `fresh`, copying it into `keep` as it is. False,
// with the job told why, when it refuses or fails; `changed` then counts the fields converted.
bool convert(Job& job, store::DataFile& old, store::AtomicFile& fresh, store::AtomicFile& keep,
             RecodeNote& note) {
  Sha256 before, after;
  if (!before.ok() || !after.ok()) {
    refuse(job, Job::End::refused, store::kDataFile, "libgcrypt cannot compute a SHA-256");
    return false;
  }
  Blocks newblocks(fresh, after), oldblocks(keep, before);
  const console::Charset charset = console::terminalcharset();
  long long position = 0;
  long long nonascii = 0, utf8already = 0;
  std::string utf8;
  old.rewind();
  while (const record* r = old.next()) {
    ++position;
    record converted = *r;
    for (const Column& c : columns()) {
      const std::string_view t = text(*r, c);
      // A field of ASCII alone is the same in both: left byte for byte, its padding too.
      if (ascii(t)) continue;
      ++nonascii;
      const bool isutf8 = validutf8(t);
      if (isutf8) ++utf8already;
      if (isutf8 && job.mending) continue;
      const std::string who = "record " + std::to_string(position) + ", code \"" +
                              console::shown(text(*r, columns()[0]), charset) + "\": field " +
                              c.name;
      if (job.from == store::Encoding::none) {
        refuse(job, Job::End::refused, store::kDataFile,
               who +
                   " is not UTF-8, although vardock.conf declares utf-8: give --from CP, the "
                   "code page it was written in (cp437, cp850 or cp1252), to convert the "
                   "fields that are not UTF-8");
        return false;
      }
      std::size_t bad = 0;
      if (!store::decode(job.from, t, utf8, &bad)) {
        refuse(job, Job::End::refused, store::kDataFile,
               who + " holds a byte at offset " + std::to_string(bad) +
                   " that is no character of " + store::encodingname(job.from));
        return false;
      }
      if (utf8.size() > c.capacity()) {
        refuse(job, Job::End::refused, store::kDataFile,
               who + " would be " + std::to_string(utf8.size()) +
                   " bytes in UTF-8, more than the " + std::to_string(c.capacity()) +
                   " it holds: shorten it first");
        return false;
      }
      char* at = c.in(converted);
      std::memset(at, 0, c.width);
      std::memcpy(at, utf8.data(), utf8.size());
      ++job.fields;
    }
    oldblocks.add(r);
    newblocks.add(&converted);
  }
  job.records = position;
  if (old.failed()) {
    refuse(job, Job::End::unreadable, store::kDataFile,
           std::string("cannot be read to its end: ") + std::strerror(errno));
    return false;
  }
  if (old.trailing() > 0) {
    refuse(job, Job::End::refused, store::kDataFile,
           "ends in a piece of " + counted(static_cast<long long>(old.trailing()), "byte") +
               "; save it first with vardock-admin check --repair");
    return false;
  }
  if (!job.mending && nonascii > 0 && utf8already == nonascii) {
    refuse(job, Job::End::refused, store::kDataFile,
           "its text is UTF-8 already (converting it from " +
               std::string(store::encodingname(job.from)) +
               " would garble it): declare it so with vardock-admin encoding utf-8");
    return false;
  }
  for (auto [blocks, file] : {std::pair<Blocks*, store::AtomicFile*>{&newblocks, &fresh},
                              std::pair<Blocks*, store::AtomicFile*>{&oldblocks, &keep}}) {
    if (!blocks->flush()) {
      refuse(job, Job::End::refused, file->temppath(),
             "the copy being made for " + file->path() +
                 " cannot be written: " + std::strerror(blocks->err().no()));
      return false;
    }
  }
  note.before = before.hex();
  note.after = after.hex();
  return true;
}

// Under the settings' lock: the whole recode but for the settings file's replacement, which
// changesettings makes once this accepts.
bool recode(settings::Settings& s, const void* context, std::string& why) {
  Job& job = *const_cast<Job*>(static_cast<const Job*>(context));
  why = "refused";
  job.was = s.encoding;
  // Declared utf-8: nothing to do where the text is; --from, where it is not, says what it is.
  job.mending = s.encoding == store::Encoding::utf8;
  if (!job.mending && s.encoding != store::Encoding::none && job.given != store::Encoding::none &&
      job.given != s.encoding) {
    refuse(job, Job::End::refused, settings::kSettingsFile,
           std::string("declares the register's encoding ") + store::encodingname(s.encoding) +
               ", not " + store::encodingname(job.given) + " as --from says");
    return false;
  }
  job.from = s.encoding != store::Encoding::none && !job.mending ? s.encoding : job.given;
  if (job.from == store::Encoding::none && !job.mending) {
    job.end = Job::End::usage;
    job.told.emplace_back(
        "the register's encoding is not declared: give --from CP, the code page it is kept in "
        "(cp437, cp850 or cp1252)");
    return false;
  }

  Waiting waiting;
  store::DataFile old(&waiting);
  if (const store::Failure failure = old.open(store::DataFile::Mode::update); failure.failed()) {
    if (failure.absent() && job.mending) {
      job.end = Job::End::already;
      return false;
    }
    if (failure.absent()) {
      job.end = Job::End::noregister;
      s.encoding = job.to;
      return true;
    }
    refuse(job, Job::End::unreadable, store::kDataFile, openerror(failure));
    return false;
  }
  if (old.cutback() != 0)
    job.told.push_back(std::string(store::kDataFile) +
                       ": an import stopped before its end had left " +
                       std::to_string(old.cutback()) +
                       " bytes after the register's records; they "
                       "are cut off");
  store::AtomicFile fresh, keep;
  // Mending with no --from: only to find that nothing needs it, or to refuse before any copy.
  const store::Encoding named =
      job.from == store::Encoding::none ? store::Encoding::utf8 : job.from;
  job.kept = freename(
      std::string(store::kDataFile) + "." + store::encodingname(named) + "-" + utcstamp(), "");
  if (const sys::Err err = fresh.create(store::kDataFile, old.perms()); err.failed()) {
    refuse(job, Job::End::refused, store::kDataFile,
           std::string("cannot create a temporary file beside it: ") + std::strerror(err.no()));
    return false;
  }
  // The old register as it is, its owner and mode too.
  if (const sys::Err err =
          keep.create(job.kept.c_str(), old.perms(), store::heirof(store::kDataFile));
      err.failed()) {
    refuse(job, Job::End::refused, job.kept,
           std::string("cannot be created: ") + std::strerror(err.no()));
    return false;
  }
  RecodeNote note;
  note.from = job.from;
  note.to = job.to;
  note.kept = job.kept;
  if (!convert(job, old, fresh, keep, note)) return false;
  if (job.fields == 0 && job.mending) {
    job.end = Job::End::already;
    return false;
  }
  if (job.fields == 0) {
    job.end = Job::End::asciionly;
    s.encoding = job.to;
    return true;
  }
  // Both files' states for the journal, read before the ending signals are held off: on a large
  // register that takes a while, and a Ctrl-C meanwhile still ends the run at once.
  store::Journal journal = stationjournal();
  store::RegisterState was, now;
  sys::Err read;
  if (journal.mightwrite()) {
    read = store::registerstate(store::kDataFile, was);
    if (!read.failed()) read = store::registerstate(fresh.temppath().c_str(), now);
  }
  // Named for the handler before it is put in place, so that no moment is left when it is there
  // and unknown to it; nothing else can make a file of that name meanwhile but by hand.
  if (job.kept.size() < sizeof keptname) {
    std::memcpy(keptname, job.kept.c_str(), job.kept.size() + 1);
    keptlive = 1;
  }
  if (const sys::Err err = keep.commit(store::AtomicFile::Replace::never); err.failed()) {
    keptlive = 0;
    refuse(job, Job::End::refused, job.kept,
           err.no() == EEXIST ? std::string("was made meanwhile: run the recode again")
                              : std::string("cannot be put in place: ") + std::strerror(err.no()));
    return false;
  }
  // From the note on, no ending signal comes between the steps; a kill -9 leaves the note.
  job.undivided.emplace();
  auto unmake = [&job] {
    keptlive = 0;
    sys::calls().unlink(job.kept.c_str());
    job.undivided.reset();
  };
  store::AtomicFile notefile;
  const std::string text = formatnote(note);
  sys::Err err = notefile.create(kRecodeNote);
  if (!err.failed()) err = notefile.write(text.data(), text.size());
  if (!err.failed()) err = notefile.commit(store::AtomicFile::Replace::never);
  if (err.failed()) {
    unmake();
    refuse(job, Job::End::refused, kRecodeNote,
           std::string("cannot be written: ") + std::strerror(err.no()));
    return false;
  }
  keptlive = 0;
  // Under the lock still, before the register is replaced: the journal's entry of both files, as
  // a restore's (the new one is a new start for the journal's replay).
  long long seq = 0;
  store::Failure unjournalled =
      read.failed()
          ? store::Failure::system(read)
          : journal.intend({{"op", "recode"},
                            {"code", nullptr},
                            {"position", nullptr},
                            {"size", was.records * static_cast<long long>(kRecordSize) + was.tail},
                            {"from", store::encodingname(job.from)},
                            {"to", store::encodingname(job.to)},
                            {"kept", store::jsontext(job.kept)},
                            {"old_records", was.records},
                            {"old_sha256", was.sha256},
                            {"new_records", now.records},
                            {"new_sha256", now.sha256},
                            {"new_digests_sha256", now.digests}},
                           nullptr, &seq);
  if (unjournalled.failed()) {
    sys::calls().unlink(kRecodeNote);
    unmake();
    refuse(job, Job::End::refused, store::kJournalFile, journalwhy(unjournalled));
    return false;
  }
  const sys::Err replaced = store::replacedata(old, fresh);
  if (seq > 0) static_cast<void>(journal.settle(seq, !replaced.failed()));
  if (replaced.failed()) {
    sys::calls().unlink(kRecodeNote);
    unmake();
    refuse(job, Job::End::refused, store::kDataFile,
           std::string("cannot be replaced: ") + std::strerror(replaced.no()));
    return false;
  }
  job.end = Job::End::recoded;
  s.encoding = job.to;
  return true;
}

int run(const std::string& to, const std::string& from, const Args& operands) {
  if (!operands.empty()) return usage(kRecode, "unexpected argument " + operands[0]);
  Job job;
  if (to.empty()) return usage(kRecode, "give the encoding to convert to, --to utf-8");
  if (!store::encodingnamed(to, job.to) || job.to != store::Encoding::utf8)
    return usage(kRecode, "--to " + to + ": the register is converted to utf-8 alone");
  if (!from.empty() && (!store::encodingnamed(from, job.given) ||
                        job.given == store::Encoding::none || job.given == store::Encoding::utf8))
    return usage(kRecode, "--from " + from + ": the code page is cp437, cp850 or cp1252");
  if (!nonoteleft(kNothing)) return kRefused;

  std::string error;
  bool refused = false;
  const bool changed =
      settings::changesettings(recode, &job, error, settings::kSettingsFile, &refused);
  if (job.end == Job::End::recoded && changed) {
    // Done: the note has nothing left to tell.
    sys::calls().unlink(kRecodeNote);
    static_cast<void>(sys::syncdir(kRecodeNote));
  }
  job.undivided.reset();  // a signal that came meanwhile ends the process here
  for (const std::string& line : job.told) std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
  if (!changed && !refused) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    if (job.end != Job::End::recoded) return kRefused;
    // Replaced, and the settings not changed: the note stays for check --repair.
    fail(store::kDataFile, "is converted to UTF-8 (the old one is kept as " + job.kept +
                               "), but vardock.conf still declares " +
                               store::encodingname(job.was) +
                               "; vardock-admin check --repair declares utf-8 once vardock.conf "
                               "can be written");
    return kRefused;
  }
  switch (job.end) {
    case Job::End::already:
      std::printf("the register's encoding is utf-8 already; nothing was changed\n");
      return kDone;
    case Job::End::usage:
      return usage(kRecode);
    case Job::End::unreadable:
      return kUsage;
    case Job::End::refused:
      return kRefused;
    case Job::End::noregister:
      std::printf("%s; the register's encoding is now utf-8\n", kNoRecordYet);
      return kDone;
    case Job::End::asciionly:
      std::printf(
          "%s %s ASCII alone, which is the same in %s and utf-8: nothing to convert; "
          "the register's encoding is now utf-8\n",
          counted(job.records, "record").c_str(), job.records == 1 ? "holds" : "hold",
          store::encodingname(job.from));
      return kDone;
    case Job::End::recoded:
      break;
  }
  if (job.mending) {
    std::printf(
        "vardock.conf declares utf-8, but not all the text was: %s recoded from %s to utf-8 "
        "(%s that %s not UTF-8 changed, the others left as they were); the register replaced "
        "is kept as %s; the register's encoding is utf-8\n",
        counted(job.records, "record").c_str(), store::encodingname(job.from),
        counted(job.fields, "field").c_str(), job.fields == 1 ? "was" : "were", job.kept.c_str());
    return kDone;
  }
  std::printf(
      "%s recoded from %s to utf-8 (%s changed); the register replaced is kept as %s; "
      "the register's encoding is now utf-8\n",
      counted(job.records, "record").c_str(), store::encodingname(job.from),
      counted(job.fields, "field").c_str(), job.kept.c_str());
  return kDone;
}

struct Chosen {
  std::string to, from;
};

Declared declare() {
  auto chosen = std::make_shared<Chosen>();
  Declared d;
  d.options = {cli::valued({"--to"}, "ENC", "the encoding to convert to: utf-8 (the one there is)",
                           chosen->to, cli::Complete::words),
               cli::valued({"--from"}, "CP",
                           "the code page the register is kept in, cp437, cp850 or cp1252;\n"
                           "needed when vardock.conf declares none; where it declares utf-8,\n"
                           "the code page of the fields that are not UTF-8",
                           chosen->from, cli::Complete::words)};
  d.options[0].synopsis = "--to utf-8";
  d.options[0].choices = {store::encodingname(store::Encoding::utf8)};
  d.options[1].choices = codepagenames();
  d.run = [chosen](const Args& operands) { return run(chosen->to, chosen->from, operands); };
  return d;
}

}  // namespace

void undorecodenow() {
  if (keptlive) sys::real().unlink(keptname);
}

const Subcommand kRecode = {
    "recode",
    "converts a register kept in a code page to UTF-8, and declares it",
    "",
    cli::Complete::nothing,
    "Converts the text of every record from the code page the register is kept in (the one\n"
    "vardock.conf declares, else --from CP) to UTF-8, then declares encoding = utf-8 in\n"
    "vardock.conf. Whole or not at all: a byte that is no character of the code page, or a\n"
    "field whose UTF-8 form no longer fits its width, refuses the whole recode, naming the\n"
    "record and field, and nothing is changed; so does a register whose text is UTF-8 already.\n"
    "Where vardock.conf declares utf-8 already, a register whose text is all UTF-8 is left as\n"
    "it is; one with fields that are not (the setting forced over a code page's text) has those\n"
    "fields converted from --from CP, the others left as they are.\n"
    "Under the settings' lock and the register's exclusive lock, the register is replaced\n"
    "atomically, keeping its owner and mode; the one it replaces is kept as\n"
    "filename.CP-YYYYMMDD-HHMMSS (the time in UTC). A signal never ends it between the\n"
    "register's replacement and the setting's change; a kill -9 or a power cut there leaves\n"
    "filename.recode, which check tells and check --repair settles.\n",
    "Exit status: 0 done or nothing to do, 1 refused or failed, 2 a usage error or a file that\n"
    "cannot be read.\n",
    declare};

}  // namespace admin
