// undelete: puts back the records that the last delete of a code removed (or those of a given
// entry), from the journal's data, appended under the register's exclusive lock with an entry of
// its own; refused while a record with that code is stored.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin.h"
#include "journalled.h"
#include "journalread.h"
#include "store/datafile.h"
#include "store/journal.h"

namespace admin {

namespace {

// The journal is read and the records are rebuilt before the register is opened, so refusals about
// the arguments or the entry come without its lock being taken. `entryn` is "" when --entry was
// not given, and the last delete told done is then looked for.
int run(const std::string& entryn, const Args& operands) {
  if (operands.size() != 1) return usage(kUndelete, "give the CODE whose records to put back");
  const std::string& code = operands[0];
  const char* const nothing = "; nothing was put back";
  if (code.empty() || code.size() > kIdChars)
    return usage(kUndelete, "a code has 1 to " + std::to_string(kIdChars) + " bytes");
  // Stays -1 without --entry; since only numbers above 0 are accepted below, `wanted > 0` tells
  // the two ways of searching apart from here on.
  long long wanted = -1;
  if (!entryn.empty()) {
    char* end = nullptr;
    wanted = std::strtoll(entryn.c_str(), &end, 10);
    // "12x" stops at the x and "abc" at its first letter, so both leave `*end` set; "0" and "-3"
    // parse whole but fall to the range test.
    if (*end != '\0' || wanted <= 0) return usage(kUndelete, "--entry takes an entry's number");
  }
  const std::vector<std::string> files = stationchain();
  if (files.empty()) {
    fail(store::kJournalFile, std::string("there is no journal here") + nothing);
    return kUsage;
  }
  // The deletes of the code (or entry N), and every change's outcome, in one reading.
  Outcomes outcomes;
  std::vector<Json> deletes;
  // Each entry goes to `outcomes`, not just the deletes, because a change's outcome is settled
  // after its entry is written: whether a delete was done can be asked only once the reading is
  // over. With --entry the entry is collected by its number alone, so its operation and code are
  // checked further down.
  if (!eachentry(files, [&](const Json& e, std::size_t, long long) {
        outcomes.entry(e);
        if (wanted > 0 ? numberof(e, "seq") == wanted
                       : textof(e, "op") == "delete" && textof(e, "code") == store::jsontext(code))
          deletes.push_back(e);
        return true;
      }))
    return kUsage;
  // `deletes.size()` stands for "none found". The search runs from the newest back: of deletes 4,
  // 9 and 12, with 12 not told done, entry 9 is chosen. With --entry the outcome does not matter
  // here. The decrement inside the condition lets the unsigned index stop after 0, and an empty
  // list skips the loop.
  std::size_t at = deletes.size();
  for (std::size_t k = deletes.size(); k-- > 0;) {
    if (wanted > 0 || outcomes.of(numberof(deletes[k], "seq")) == "done") {
      at = k;
      break;
    }
  }
  if (at == deletes.size()) {
    fail(store::kJournalFile, (wanted > 0 ? "holds no entry " + entryn
                                          : "holds no delete of " + shown(code) + " told done") +
                                  nothing);
    return kRefused;
  }
  const Json& del = deletes[at];
  const long long of = numberof(del, "seq");
  // Can refuse only with --entry: the search by code has already matched both fields.
  if (textof(del, "op") != "delete" || textof(del, "code") != store::jsontext(code)) {
    fail(store::kJournalFile,
         "entry " + std::to_string(of) + " is no delete of " + shown(code) + nothing);
    return kRefused;
  }
  // Reached only with --entry, as the other search takes nothing but deletes told done. It warns
  // and goes on, since the entry was named explicitly.
  if (outcomes.of(of) != "done")
    std::fprintf(stderr,
                 "%s: %s: entry %lld is not told done; its records are put back as it holds "
                 "them\n",
                 kTool, store::kJournalFile, of);
  const auto data = del.find("data");
  // The order of the tests matters: `data` may be the end iterator, and its "records" may be
  // looked up only once it is known to be an object.
  if (data == del.end() || !data->is_object() || !data->contains("records") ||
      !(*data)["records"].is_array()) {
    fail(store::kJournalFile,
         "entry " + std::to_string(of) + " holds no records" +
             (data != del.end() && data->is_string() ? " (its data were erased)" : "") + nothing);
    return kRefused;
  }
  // All records are rebuilt before any is written, so one that cannot be read back refuses the
  // whole entry instead of putting back a part of it. The code is compared too, because the search
  // of the register below looks for this one code only.
  std::vector<record> records;
  for (const Json& d : (*data)["records"]) {
    record r;
    if (!store::recordfromdata(d, r) || !hascode(r, code.data(), code.size())) {
      fail(store::kJournalFile,
           "entry " + std::to_string(of) + " holds a record that cannot be put back" + nothing);
      return kRefused;
    }
    records.push_back(r);
  }
  // With no record there would be nothing to append, yet an entry would be written and the closing
  // message would name an empty range.
  if (records.empty()) {
    fail(store::kJournalFile, "entry " + std::to_string(of) + " removed no record" + nothing);
    return kRefused;
  }

  store::Journal journal = stationjournal();
  // Declared before `file`, which is given its address, so that it is destroyed after it.
  Waiting waiting;
  store::DataFile file(&waiting);
  // Opened for adding, the register stays under its exclusive lock until it is closed: the code
  // is looked for, the entry written and the records appended with no other change between.
  if (const store::Failure failure = file.open(store::DataFile::Mode::adding); failure.failed()) {
    fail(store::kDataFile, openerror(failure) + nothing);
    return kRefused;
  }
  tellcutback(file);
  file.rewind();
  // Counts the records passed so far. After a full scan it is the number stored, which is also the
  // position, from 0, of the first record to be appended.
  long long count = 0;
  while (const record* r = file.next()) {
    if (hascode(*r, code.data(), code.size())) {
      fail(store::kDataFile, "a record with the code " + shown(code) + " is stored (record " +
                                 std::to_string(count + 1) + ", as list numbers them)" + nothing);
      return kRefused;
    }
    ++count;
  }
  // `next()` ends the loop both at the end and on a failed read. Without this test a scan cut
  // short could miss a stored record with the code and give wrong positions to the entry.
  if (file.failed()) {
    fail(store::kDataFile,
         std::string("cannot be read to its end: ") + std::strerror(errno) + nothing);
    return kUsage;
  }
  // `placed` tells where each record goes and its digest, `held` the record's contents. With 5
  // records stored and 2 to put back, the positions are 5 and 6. `held` is written under "records"
  // in the entry's data, the place where the records of a delete were read above.
  Json placed = Json::array();
  Json held = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    placed.push_back({{"position", count + static_cast<long long>(i)},
                      {"sha256", store::recordsha256(records[i])}});
    held.push_back(store::recorddata(records[i]));
  }
  Json skeleton = {{"op", "undelete"},    {"code", code}, {"position", count},
                   {"size", file.size()}, {"of", of},     {"records", placed}};
  long long seq = 0;
  // The entry comes before the append, so that no record is added without the journal telling of
  // it; when it cannot be written, the register has not been touched.
  if (const store::Failure failure =
          journal.intend(std::move(skeleton), {{"records", std::move(held)}}, &seq);
      failure.failed()) {
    unjournalled(failure, nothing);
    return kRefused;
  }
  // All records go in one call, and the outcome is settled either way. What `settle` returns is
  // dropped on purpose: by then the append has succeeded or failed, and that alone decides the
  // exit status.
  if (const sys::Err err = file.append(records.data(), records.size()); err.failed()) {
    static_cast<void>(journal.settle(seq, false, {{"code", store::jsontext(code)}}));
    fail(store::kDataFile, std::string("cannot be written: ") + std::strerror(err.no()) + nothing);
    return kRefused;
  }
  static_cast<void>(
      journal.settle(seq, true, {{"code", store::jsontext(code)}, {"position", count}}));
  file.close();
  // Numbered as list and find number them; the journal's positions count from 0.
  const long long n = static_cast<long long>(records.size());
  // With 5 records stored before, one put back is "record 6" and two are "records 6 to 7".
  const std::string as =
      n == 1 ? "record " + std::to_string(count + 1)
             : "records " + std::to_string(count + 1) + " to " + std::to_string(count + n);
  std::printf("%s of %s put back as %s (removed by entry %lld)\n", counted(n, "record").c_str(),
              shown(code).c_str(), as.c_str(), of);
  return kDone;
}

Declared declare() {
  // The option keeps only a pointer to this string, while the closure in `d.run` shares its
  // ownership: the string lives as long as that closure or a copy of it. It is read when `run` is
  // called, so the parsing must come first.
  auto entry = std::make_shared<std::string>();
  Declared d;
  d.options = {cli::valued({"--entry"}, "N",
                           "the records of the delete of entry N, not of the last delete", *entry)};
  d.run = [entry](const Args& operands) { return run(*entry, operands); };
  return d;
}

}  // namespace

const Subcommand kUndelete = {
    "undelete",
    "puts back the records that a delete removed, from the journal",
    "CODE",
    cli::Complete::nothing,
    "Finds in the journal the last delete of CODE told done (or, with --entry N, entry N, which\n"
    "must be a delete of CODE) and appends the records it removed, as they were, under the\n"
    "register's lock, with an entry of its own in the journal. Refused while a record with that\n"
    "code is stored, and for a delete whose data were erased.\n",
    "Exit status: 0 put back, 1 refused or failed (nothing changed), 2 a usage error or a file\n"
    "that cannot be read.\n",
    declare};

}  // namespace admin
