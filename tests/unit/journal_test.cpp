// The journal's append path: every entry's common keys, the chain of hashes, the write ahead of a
// change and the resolution of one left without an outcome, a torn last line cut, appends of two
// processes at once, and every failure of the system calls on the way leaving the journal whole.
#include "store/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "store/fields.h"
#include "store/sha256.h"
#include "support/faults.h"
#include "support/testsupport.h"

namespace {

using store::Journal;
using store::JournalMode;
using store::json;
using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

const store::Actor kActor = {"rita", "vardock"};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::vector<json> entries() {
  std::vector<json> out;
  for (const std::string& l : lines(readfile(store::kJournalFile))) out.push_back(json::parse(l));
  return out;
}

// The chain as a verifier checks it: numbers running on from 1, each entry's hash its own, each
// prev the hash before it, data against its SHA-256. Empty when whole, else what breaks it.
std::string brokenchain() {
  const std::string text = readfile(store::kJournalFile);
  if (!text.empty() && text.back() != '\n') return "a torn last line";
  std::string prev;
  long long seq = 0;
  for (const std::string& l : lines(text)) {
    const json e = json::parse(l, nullptr, false);
    if (!e.is_object()) return "a line that does not parse: " + l;
    if (e.dump() != l) return "a line that is not its own dump: " + l;
    if (e["seq"] != ++seq) return "seq " + e["seq"].dump() + " after " + std::to_string(seq - 1);
    if (e["prev"] != prev) return "prev of " + std::to_string(seq);
    if (e["hash"] != store::entryhash(e)) return "hash of " + std::to_string(seq);
    if (e.contains("data") && e["data_sha256"] != store::sha256hex(e["data"].dump()))
      return "data of " + std::to_string(seq);
    prev = e["hash"];
  }
  return "";
}

json skeleton(const char* op, json code, json position) {
  json s = json::object();
  s["op"] = op;
  s["code"] = std::move(code);
  s["position"] = std::move(position);
  return s;
}

class JournalFile : public testsupport::InTempDir {
 protected:
  // A register of n records, R0..R(n-1), and the journal turned on over it.
  void begin(std::size_t n, JournalMode mode = JournalMode::changes) {
    std::string reg;
    for (std::size_t k = 0; k < n; ++k)
      reg += bytes(makerecord("R" + std::to_string(k), {"NAME " + std::to_string(k)}));
    writefile(store::kDataFile, reg);
    unlink(store::kJournalFile);
    store::RegisterState state;
    ASSERT_FALSE(store::registerstate(store::kDataFile, state).failed());
    Journal j(mode, {"", "vardock-admin"});
    ASSERT_FALSE(j.turn(true, mode == JournalMode::reads, state).failed());
  }
  testsupport::UmaskScope mask_{022};
};

TEST_F(JournalFile, EveryEntryHoldsTheCommonKeysInTheirOrder) {
  begin(2);
  Journal j(JournalMode::reads, kActor);
  long long seq = 0;
  const record r = makerecord("NEW", {"A NAME"});
  json data = json::object();
  data["record"] = store::recorddata(r);
  json add = skeleton("add", "NEW", 2);
  add["sha256"] = store::recordsha256(r);
  ASSERT_FALSE(j.intend(add, data, &seq).failed());
  EXPECT_EQ(seq, 2);
  ASSERT_FALSE(j.settle(seq, true, {{"position", 2}}).failed());
  ASSERT_FALSE(j.note(skeleton("search", "NEW", nullptr)).failed());
  const std::vector<json> all = entries();
  ASSERT_EQ(all.size(), 4u);

  const std::vector<std::string> common = {"seq", "time",    "account", "user", "uid",  "tty",
                                           "pid", "program", "version", "op",   "code", "position"};
  for (const json& e : all) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : e.items()) keys.push_back(key);
    ASSERT_GE(keys.size(), common.size() + 2);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 12), common) << e.dump();
    EXPECT_EQ(keys[keys.size() - 2], "prev");
    EXPECT_EQ(keys.back(), "hash");
  }
  const json& e = all[1];
  struct Key {
    const char* name;
    std::function<bool(const json&)> holds;
  };
  const Key keys[] = {
      {"seq", [](const json& v) { return v == 2; }},
      {"time",
       [](const json& v) {
         const std::string t = v.get<std::string>();
         return t.size() == 24 && t[4] == '-' && t[10] == 'T' && t[19] == '.' && t[23] == 'Z' &&
                t.compare(0, 2, "20") == 0;
       }},
      {"account", [](const json& v) { return v == "rita"; }},
      {"user", [](const json& v) { return v.is_string() && !v.get<std::string>().empty(); }},
      {"uid", [](const json& v) { return v == geteuid(); }},
      {"tty",
       [](const json& v) {
         return isatty(0) || isatty(1) || isatty(2) ? v.is_string() : v.is_null();
       }},
      {"pid", [](const json& v) { return v == getpid(); }},
      {"program", [](const json& v) { return v == "vardock"; }},
      {"version", [](const json& v) { return v == VARDOCK_VERSION; }},
      {"op", [](const json& v) { return v == "add"; }},
      {"code", [](const json& v) { return v == "NEW"; }},
      {"position", [](const json& v) { return v == 2; }},
      {"sha256", [&](const json& v) { return v == store::recordsha256(r); }},
      {"data", [&](const json& v) { return v["record"]["name"] == "A NAME"; }},
      {"data_sha256", [&](const json& v) { return v == store::sha256hex(e["data"].dump()); }},
      {"prev", [&](const json& v) { return v == all[0]["hash"]; }},
      {"hash", [&](const json& v) { return v == store::entryhash(e); }},
  };
  for (const Key& k : keys) {
    ASSERT_TRUE(e.contains(k.name)) << k.name;
    EXPECT_TRUE(k.holds(e[k.name])) << k.name << ": " << e[k.name].dump();
  }
  // The outcome names its change; a read with no account signed in says so with null.
  EXPECT_EQ(all[2]["op"], "done");
  EXPECT_EQ(all[2]["of"], 2);
  EXPECT_EQ(all[2]["position"], 2);
  EXPECT_FALSE(all[2].contains("data"));
  EXPECT_EQ(all[3]["op"], "search");
  EXPECT_EQ(all[0]["account"], nullptr);
  EXPECT_EQ(all[0]["prev"], "");
  ASSERT_FALSE(j.note(skeleton("signin-failed", nullptr, nullptr)).failed());
  EXPECT_EQ(entries().back()["account"], nullptr) << "whatever the process's actor says";
  EXPECT_EQ(brokenchain(), "");
}

TEST_F(JournalFile, TheOnEntryHoldsTheRegistersState) {
  begin(3);
  const json on = entries().at(0);
  const std::string reg = readfile(store::kDataFile);
  std::string digests;
  for (std::size_t k = 0; k < 3; ++k) {
    store::Sha256 d;
    d.add(reg.data() + k * kRecordSize, kRecordSize);
    unsigned char b[store::kSha256Bytes];
    d.bytes(b);
    digests.append(reinterpret_cast<const char*>(b), sizeof b);
  }
  EXPECT_EQ(on["op"], "on");
  EXPECT_EQ(on["records"], 3);
  EXPECT_EQ(on["register_sha256"], store::sha256hex(reg));
  EXPECT_EQ(on["digests_sha256"], store::sha256hex(digests));
  EXPECT_EQ(on["tail"], 0);
  EXPECT_EQ(on["reads"], false);
  struct stat st;
  ASSERT_EQ(stat(store::kJournalFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(JournalFile, ErasedDataKeepsTheChainWhole) {
  begin(1);
  Journal j(JournalMode::changes, kActor);
  long long seq = 0;
  json data = {{"records", json::array({store::recorddata(makerecord("R0", {"NAME 0"}))})}};
  json del = skeleton("delete", "R0", nullptr);
  del["removed"] = json::array({{{"position", 0}, {"sha256", "x"}}});
  ASSERT_FALSE(j.intend(del, data, &seq).failed());
  ASSERT_FALSE(j.settle(seq, true, {}).failed());
  // Every byte of the data replaced by the marker, the rest of the line as it was.
  std::string text = readfile(store::kJournalFile);
  json e = json::parse(lines(text)[1]);
  const std::string old = e.dump();
  e["data"] = "erased";
  text.replace(text.find(old), old.size(), e.dump());
  writefile(store::kJournalFile, text);
  EXPECT_EQ(text.find("NAME 0"), std::string::npos);
  EXPECT_EQ(e["hash"], store::entryhash(e));
  // verify's check of the data is what no longer applies; the chain itself is whole.
  std::string prev;
  for (const json& x : entries()) {
    EXPECT_EQ(x["prev"], prev);
    EXPECT_EQ(x["hash"], store::entryhash(x));
    prev = x["hash"];
  }
  ASSERT_FALSE(j.note(skeleton("list", nullptr, nullptr)).failed());  // not reads: nothing
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(JournalFile, ATornLastLineIsCutAtTheNextAppend) {
  begin(1);
  const std::string whole = readfile(store::kJournalFile);
  for (const std::string& torn :
       {std::string("{\"seq\":2,\"tX"), std::string("x"), std::string(40000, 'y')}) {
    SCOPED_TRACE(torn.size());
    writefile(store::kJournalFile, whole + torn);
    Journal j(JournalMode::changes, kActor);
    long long seq = 0;
    ASSERT_FALSE(j.intend(skeleton("modify", "R0", 0), json(), &seq).failed());
    EXPECT_EQ(seq, 2);
    EXPECT_EQ(brokenchain(), "");
    const std::string after = readfile(store::kJournalFile);
    EXPECT_EQ(after.compare(0, whole.size(), whole), 0);
    EXPECT_EQ(after.find(torn), std::string::npos);
    ASSERT_EQ(entries().size(), 2u);
  }
}

TEST_F(JournalFile, ALastLineThatIsNoEntryStopsTheChangeAndIsLeftAlone) {
  begin(1);
  const std::string whole = readfile(store::kJournalFile);
  for (const std::string& bad :
       {std::string("not json\n"), std::string("{\"seq\":\"2\"}\n"), std::string("[1,2]\n")}) {
    writefile(store::kJournalFile, whole + bad);
    Journal j(JournalMode::changes, kActor);
    long long seq = 7;
    const store::Failure f = j.intend(skeleton("add", "X", 1), json(), &seq);
    EXPECT_TRUE(f.failed()) << bad;
    EXPECT_EQ(f.err.no(), EBADMSG);
    EXPECT_EQ(seq, 0);
    EXPECT_EQ(readfile(store::kJournalFile), whole + bad);
  }
}

// A process that read the settings before the journal was turned on, or off, follows the file.
TEST_F(JournalFile, TheFileSaysWhetherItIsOn) {
  writefile(store::kDataFile, bytes(makerecord("R0")));
  {
    Journal off(JournalMode::off, kActor);
    long long seq = 9;
    ASSERT_FALSE(off.intend(skeleton("add", "X", 1), json(), &seq).failed());
    EXPECT_EQ(seq, 0);
    EXPECT_FALSE(testsupport::exists(store::kJournalFile));
    Journal on(JournalMode::changes, kActor);
    const store::Failure f = on.intend(skeleton("add", "X", 1), json(), &seq);
    EXPECT_TRUE(f.absent()) << "a station set on with no journal makes no change";
  }
  begin(1);
  Journal early(JournalMode::off, kActor);
  long long seq = 0;
  ASSERT_FALSE(early.intend(skeleton("modify", "R0", 0), json(), &seq).failed());
  EXPECT_EQ(seq, 2);
  ASSERT_FALSE(early.settle(seq, false).failed());
  ASSERT_FALSE(early.note(skeleton("search", "R0", nullptr)).failed());
  EXPECT_EQ(entries().size(), 3u) << "no reads from a process that did not read them on";

  store::RegisterState state;
  ASSERT_FALSE(store::registerstate(store::kDataFile, state).failed());
  Journal admin(JournalMode::changes, {"", "vardock-admin"});
  ASSERT_FALSE(admin.turn(false, false, state).failed());
  Journal late(JournalMode::reads, kActor);
  ASSERT_FALSE(late.intend(skeleton("modify", "R0", 0), json(), &seq).failed());
  EXPECT_EQ(seq, 0);
  ASSERT_FALSE(late.note(skeleton("search", "R0", nullptr)).failed());
  EXPECT_EQ(entries().size(), 4u);
  EXPECT_EQ(entries().back()["op"], "off");
  EXPECT_EQ(brokenchain(), "");
}

// The time text an entry holds, at instants that catch a wrong leap year, month end or era, and
// beside the C library's own conversion over four centuries.
TEST(EntryTime, IsTheUtcInstantToTheMillisecond) {
  const struct {
    long long ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {1798761599999, "2026-12-31T23:59:59.999Z"},
      {2147483648000, "2038-01-19T03:14:08.000Z"},  // past a 32-bit time_t
      {4102444800000, "2100-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::entrytime(c.ms), c.text) << c.ms;
  // A step prime to the day, so that every hour and many days of each month come up; as far as
  // the build's time_t reaches (2038 on 32-bit x86).
  const long long end = sizeof(std::time_t) < 8 ? 2147483647000LL : 13569465600000LL;
  for (long long ms = 0; ms < end; ms += 7919LL * 3600 * 1000 + 12345) {
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    ASSERT_NE(gmtime_r(&secs, &t), nullptr);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    ASSERT_EQ(store::entrytime(ms), text) << ms;
  }
}

TEST(RecordData, RoundTripsEveryFieldAndNamesTheLatin1Ones) {
  record r = makerecord("C1", testsupport::fullcapacity());
  std::memcpy(r.name, "J\xf6rg \xe9", 7);  // Latin-1, not UTF-8
  r.name[7] = '\0';
  std::memcpy(r.crime, "caf\xc3\xa9", 6);  // UTF-8
  r.crime[6] = '\0';
  std::memset(r.court, 'z', sizeof r.court);  // no NUL at all
  const json d = store::recorddata(r);
  EXPECT_EQ(d["name"], "J\xc3\xb6rg \xc3\xa9");
  EXPECT_EQ(d["crime"], "caf\xc3\xa9");
  EXPECT_EQ(d["latin1"], json::array({"name"}));
  EXPECT_EQ(d.begin().key(), "id");
  record back;
  ASSERT_TRUE(store::recordfromdata(d, back));
  // The bytes after each NUL come back zero.
  record expect = r;
  for (const store::Field& f : store::kMembers) {
    char* at = f.in(expect);
    const std::size_t n = fieldlen(at, f.width);
    std::memset(at + n, 0, f.width - n);
  }
  EXPECT_EQ(bytes(back), bytes(expect));

  struct Bad {
    const char* why;
    std::function<void(json&)> spoil;
  };
  const Bad bad[] = {
      {"a field missing", [](json& j) { j.erase("fir"); }},
      {"a field that is no text", [](json& j) { j["age"] = 40; }},
      {"a field too long", [](json& j) { j["id"] = "0123456789A"; }},
      {"a NUL inside",
       [](json& j) {
         j["age"] = std::string(
             "4\0"
             "0",
             3);
       }},
      {"latin1 above U+00FF", [](json& j) { j["name"] = "\xe2\x82\xac"; }},
      {"latin1 naming no field", [](json& j) { j["latin1"].push_back("nose"); }},
      {"not an object", [](json& j) { j = json::array(); }},
  };
  for (const Bad& b : bad) {
    json j = d;
    b.spoil(j);
    record out = makerecord("KEPT");
    EXPECT_FALSE(store::recordfromdata(j, out)) << b.why;
    EXPECT_EQ(std::string(out.id), "KEPT") << b.why;
  }
}

// A change's entry left without an outcome (a kill between the entry and the change, or between
// the change and its outcome) is resolved by the next change, from what the register holds.
TEST_F(JournalFile, AChangeLeftWithoutOutcomeIsResolvedByTheNext) {
  const record added = makerecord("NEW", {"ADDED"});
  const record r0 = makerecord("R0", {"NAME 0"});
  record changed = r0;
  std::strcpy(changed.age, "99");
  struct Case {
    const char* name;
    std::function<json()> intent;
    std::function<void()> crash;  // what the register holds after the kill
    const char* outcome;
  };
  auto modify = [&] {
    json s = skeleton("modify", "R0", 0);
    s["field"] = 3;
    s["name"] = "age";
    s["before_sha256"] = store::recordsha256(r0);
    s["after_sha256"] = store::recordsha256(changed);
    return s;
  };
  auto add = [&] {
    json s = skeleton("add", "NEW", 2);
    s["sha256"] = store::recordsha256(added);
    return s;
  };
  auto del = [&] { return skeleton("delete", "R1", nullptr); };
  const std::string two = bytes(r0) + bytes(makerecord("R1", {"NAME 1"}));
  const Case cases[] = {
      {"add made", add, [&] { writefile(store::kDataFile, two + bytes(added)); }, "done"},
      {"add not made", add, [] {}, "undone"},
      {"modify made", modify,
       [&] { writefile(store::kDataFile, bytes(changed) + two.substr(kRecordSize)); }, "done"},
      {"modify not made", modify, [] {}, "undone"},
      {"modify by another program", modify,
       [&] { writefile(store::kDataFile, bytes(added) + two.substr(kRecordSize)); }, "unknown"},
      {"delete made", del, [&] { writefile(store::kDataFile, bytes(r0)); }, "done"},
      {"delete not made", del, [] {}, "undone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin(2);
    {
      Journal killed(JournalMode::changes, kActor);
      long long seq = 0;
      ASSERT_FALSE(killed.intend(c.intent(), json(), &seq).failed());
      EXPECT_EQ(seq, 2);
    }
    c.crash();
    Journal reader(JournalMode::reads, kActor);
    ASSERT_FALSE(reader.note(skeleton("list", nullptr, nullptr)).failed());  // reads do not resolve
    Journal next(JournalMode::changes, kActor);
    long long seq = 0;
    ASSERT_FALSE(next.intend(skeleton("modify", "R0", 0), json(), &seq).failed());
    const std::vector<json> all = entries();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3]["op"], c.outcome);
    EXPECT_EQ(all[3]["of"], 2);
    EXPECT_EQ(all[3]["resolved"], true);
    EXPECT_EQ(seq, 5);
    EXPECT_EQ(brokenchain(), "");
  }
}

TEST_F(JournalFile, AnImportsEntriesAreOneWriteAndAreResolvedTogether) {
  begin(1);
  std::vector<record> recs = {makerecord("I1"), makerecord("I2"), makerecord("I3")};
  std::vector<store::Intent> batch;
  for (std::size_t k = 0; k < recs.size(); ++k) {
    json s = skeleton("import", recs[k].id, static_cast<long long>(k + 1));
    s["sha256"] = store::recordsha256(recs[k]);
    batch.push_back({s, {{"record", store::recorddata(recs[k])}}});
  }
  {
    faults::Injector counted;
    Journal j(JournalMode::changes, kActor);
    long long first = 0;
    ASSERT_FALSE(j.intend(batch, &first).failed());
    EXPECT_EQ(first, 2);
    EXPECT_EQ(counted.calls(faults::Kind::write), 1);
    EXPECT_EQ(counted.calls(faults::Kind::fsync), 1);
  }
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made);
    std::string reg = bytes(makerecord("R0", {"NAME 0"}));
    if (made) reg += bytes(recs);
    writefile(store::kDataFile, reg);
    const std::string before = readfile(store::kJournalFile);
    Journal next(JournalMode::changes, kActor);
    long long seq = 0;
    ASSERT_FALSE(next.intend(skeleton("delete", "Q", nullptr), json(), &seq).failed());
    const std::vector<json> all = entries();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[4]["op"], made ? "done" : "undone");
    EXPECT_EQ(all[4]["of"], 2);
    writefile(store::kJournalFile, before);
  }
}

// An import too large for one write gives its entries in parts: only the first resolves, only
// the last is made durable, and a batch that a kill cut off before its last part is one change.
TEST_F(JournalFile, AnImportInPartsIsOneChange) {
  begin(1);
  auto part = [](int from, int n) {
    std::vector<store::Intent> p;
    for (int k = from; k < from + n; ++k) {
      const record r = makerecord("I" + std::to_string(k));
      json s = skeleton("import", r.id, k);
      s["sha256"] = store::recordsha256(r);
      p.push_back({s, {{"record", store::recorddata(r)}}});
    }
    return p;
  };
  using Batch = Journal::Batch;
  long long first = 0;
  {
    faults::Injector counted;
    Journal j(JournalMode::changes, kActor);
    ASSERT_FALSE(j.intend(part(1, 2), &first, Batch::begin).failed());
    EXPECT_EQ(first, 2);
    ASSERT_FALSE(j.intend(part(3, 2), &first, Batch::more).failed());
    EXPECT_EQ(first, 4);
    EXPECT_EQ(counted.calls(faults::Kind::fsync), 0);
    ASSERT_FALSE(j.intend({}, &first, Batch::last).failed());
    EXPECT_EQ(counted.calls(faults::Kind::fsync), 1);
    ASSERT_FALSE(j.settle(2, true).failed());
  }
  std::vector<json> all = entries();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5]["op"], "done");
  EXPECT_EQ(all[5]["of"], 2);
  // Killed after two parts: the next change finds the four entries one change, not made.
  {
    Journal j(JournalMode::changes, kActor);
    ASSERT_FALSE(j.intend(part(1, 2), &first, Batch::begin).failed());
    EXPECT_EQ(first, 7);
    Journal reader(JournalMode::reads, kActor);
    ASSERT_FALSE(reader.note(skeleton("list", nullptr, nullptr)).failed());
    ASSERT_FALSE(j.intend(part(3, 2), &first, Batch::more).failed());
    EXPECT_EQ(first, 10);
  }
  Journal next(JournalMode::changes, kActor);
  long long seq = 0;
  ASSERT_FALSE(next.intend(skeleton("delete", "Q", nullptr), json(), &seq).failed());
  all = entries();
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[11]["op"], "undone");
  EXPECT_EQ(all[11]["of"], 7);
  EXPECT_EQ(brokenchain(), "");
  // A batch begun while the journal is off writes none of its parts.
  store::RegisterState state;
  ASSERT_FALSE(store::registerstate(store::kDataFile, state).failed());
  ASSERT_FALSE(Journal(JournalMode::changes, kActor).turn(false, false, state).failed());
  Journal off(JournalMode::changes, kActor);
  ASSERT_FALSE(off.intend(part(1, 1), &first, Batch::begin).failed());
  EXPECT_EQ(first, 0);
  ASSERT_FALSE(off.intend(part(2, 1), &first, Batch::more).failed());
  ASSERT_FALSE(off.intend({}, &first, Batch::last).failed());
  EXPECT_EQ(first, 0);
  all = entries();
  ASSERT_EQ(all.size(), 15u);  // the delete left open, resolved by the `off` that follows it
  EXPECT_EQ(all[13]["of"], 13);
  EXPECT_EQ(all[14]["op"], "off");
}

TEST_F(JournalFile, ResolveAloneWritesOnlyTheOutcomeOfAChangeLeftOpen) {
  begin(1);
  Journal j(JournalMode::changes, kActor);
  ASSERT_FALSE(j.resolve().failed());
  EXPECT_EQ(entries().size(), 1u) << "nothing left open: nothing written";
  long long seq = 0;
  ASSERT_FALSE(j.intend(skeleton("delete", "R0", nullptr), json(), &seq).failed());
  ASSERT_FALSE(j.resolve().failed());
  ASSERT_FALSE(j.resolve().failed());
  const std::vector<json> all = entries();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["op"], "undone");  // R0 is still there
  EXPECT_EQ(all[2]["of"], 2);
  EXPECT_EQ(brokenchain(), "");
}

// A change costs the journal its tail, however long the journal has grown: it is read backwards
// from the end, and one write and one fsync make the entry durable.
TEST_F(JournalFile, AChangeReadsOnlyTheTailOfALongJournal) {
  begin(1, JournalMode::reads);
  {
    Journal j(JournalMode::reads, kActor);
    long long seq = 0;
    for (int k = 0; k < 400; ++k) {
      ASSERT_FALSE(j.intend(skeleton("modify", "R0", 0), {{"after", std::string(1000, 'x')}}, &seq)
                       .failed());
      ASSERT_FALSE(j.settle(seq, true).failed());
    }
    for (int k = 0; k < 20; ++k) ASSERT_FALSE(j.note(skeleton("search", "R0", nullptr)).failed());
  }
  const long long size = static_cast<long long>(readfile(store::kJournalFile).size());
  ASSERT_GT(size, 400000);
  faults::Injector counted;
  long long read = 0;
  {
    sys::Table table = sys::calls();
    static long long* bytes = nullptr;
    bytes = &read;
    static const sys::Table* under = nullptr;
    under = &sys::calls();
    table.read = [](int fd, void* p, std::size_t n) -> long {
      const long got = under->read(fd, p, n);
      if (got > 0) *bytes += got;
      return got;
    };
    sys::Scope scope(table);
    Journal j(JournalMode::reads, kActor);
    long long seq = 0;
    ASSERT_FALSE(j.intend(skeleton("modify", "R0", 0), json(), &seq).failed());
    ASSERT_FALSE(j.settle(seq, true).failed());
  }
  EXPECT_LT(read, 4 * 16384) << "of a journal of " << size << " bytes";
  EXPECT_EQ(counted.calls(faults::Kind::write), 2);
  EXPECT_EQ(counted.calls(faults::Kind::fsync), 1);
  EXPECT_EQ(brokenchain(), "");
}

// Read entries between a change and the next: the next looks back over them only as far as an
// entry that says nothing was left open, and still resolves a change that a kill left open behind
// them, the reads written while it was open saying nothing of it.
TEST_F(JournalFile, AChangeAfterManyReadsFindsWhatIsLeftOpenBehindThem) {
  constexpr int kReads = 400;
  const record added = makerecord("NEW", {"ADDED"});
  const std::string one = bytes(makerecord("R0", {"NAME 0"}));
  enum Step { settled, open, openmade, reads, settlelast };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    long long of;         // the change the next one resolves, 0 for none
    const char* outcome;  // its outcome
    bool tailonly;        // the next change reads no further back than the tail's blocks
  };
  const Case cases[] = {
      {"reads after a settled change", {settled, reads}, 0, "", true},
      {"reads after one made and killed", {settled, openmade, reads}, 4, "done", false},
      {"the first change killed once made, many reads after",
       {openmade, reads, reads},
       2,
       "done",
       false},
      {"killed between reads", {settled, reads, open, reads}, 4 + kReads, "undone", false},
      {"reads while open, then settled, then reads", {open, reads, settlelast, reads}, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin(1, JournalMode::reads);
    long long last = 0;
    {
      Journal j(JournalMode::reads, kActor);
      for (const Step step : c.steps) {
        if (step == reads) {
          for (int k = 0; k < kReads; ++k)
            ASSERT_FALSE(j.note(skeleton("search", "R0", nullptr)).failed());
          continue;
        }
        if (step == settlelast) {
          ASSERT_FALSE(j.settle(last, true).failed());
          continue;
        }
        json s = skeleton("add", "NEW", 1);
        s["sha256"] = store::recordsha256(added);
        ASSERT_FALSE(j.intend(s, json(), &last).failed());
        writefile(store::kDataFile, step == openmade ? one + bytes(added) : one);
        if (step == settled) {
          ASSERT_FALSE(j.settle(last, true, {{"position", 1}}).failed());
        }
      }
    }
    writefile(store::kDataFile,
              c.of != 0 && std::string(c.outcome) == "done" ? one + bytes(added) : one);
    const std::vector<json> before = entries();
    // What each read entry says follows from the entry before it alone.
    for (std::size_t k = 1; k < before.size(); ++k) {
      if (before[k]["op"] != "search") continue;
      const std::string prev = before[k - 1]["op"];
      const bool nothingopen =
          prev == "on" || prev == "done" || (prev == "search" && before[k - 1].contains("settled"));
      EXPECT_EQ(before[k].contains("settled"), nothingopen) << before[k].dump();
      if (nothingopen) {
        EXPECT_EQ(before[k]["settled"], true);
      }
    }
    long long read = 0;
    {
      sys::Table table = sys::calls();
      static long long* counted = nullptr;
      counted = &read;
      static const sys::Table* under = nullptr;
      under = &sys::calls();
      table.read = [](int fd, void* p, std::size_t n) -> long {
        const long got = under->read(fd, p, n);
        if (got > 0) *counted += got;
        return got;
      };
      sys::Scope scope(table);
      Journal next(JournalMode::changes, kActor);
      long long seq = 0;
      ASSERT_FALSE(next.intend(skeleton("delete", "R9", nullptr), json(), &seq).failed());
    }
    const std::vector<json> all = entries();
    const long long tail = static_cast<long long>(before.size());
    if (c.of == 0) {
      ASSERT_EQ(all.size(), before.size() + 1);
      EXPECT_EQ(all.back()["op"], "delete");
    } else {
      ASSERT_EQ(all.size(), before.size() + 2);
      EXPECT_EQ(all[tail]["op"], c.outcome);
      EXPECT_EQ(all[tail]["of"], c.of);
      EXPECT_EQ(all[static_cast<std::size_t>(c.of - 1)]["op"], "add");
      EXPECT_EQ(all[tail]["resolved"], true);
    }
    const long long size = static_cast<long long>(readfile(store::kJournalFile).size());
    ASSERT_GT(size, 4 * 16384);
    if (c.tailonly) {
      EXPECT_LT(read, 4 * 16384) << "of a journal of " << size << " bytes";
    }
    EXPECT_EQ(brokenchain(), "");
  }
}

// The journal's lock keeps the numbers and the chain whole while processes append at once.
TEST_F(JournalFile, TwoProcessesAppendingReadsKeepSeqAndPrevWhole) {
  begin(1, JournalMode::reads);
  constexpr int kEach = 150;
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      Journal j(JournalMode::reads, kActor);
      int failed = 0;
      for (int i = 0; i < kEach; ++i) failed += j.note(skeleton("search", "R0", nullptr)).failed();
      _exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<json> all = entries();
  EXPECT_EQ(all.size(), 1u + 2 * kEach);
  EXPECT_EQ(brokenchain(), "");
  std::size_t first = 0;
  for (const json& e : all) first += e["pid"] == kids[0];
  EXPECT_EQ(first, static_cast<std::size_t>(kEach));
}

// Each system call the journal makes for a change, failed in turn (and cut short, and
// interrupted): the change is either written whole and chained, or refused with the journal as it
// was.
TEST_F(JournalFile, EveryFailingCallLeavesTheJournalWholeOrAsItWas) {
  begin(2);
  const std::string reg = readfile(store::kDataFile);
  // A kill left a modify without outcome and a torn line: the sweep goes through the resolution
  // and the cut too.
  {
    Journal killed(JournalMode::changes, kActor);
    long long seq = 0;
    json s = skeleton("modify", "R0", 0);
    s["before_sha256"] = store::recordsha256(testsupport::records(reg)[0]);
    s["after_sha256"] = "0";
    ASSERT_FALSE(killed.intend(s, json(), &seq).failed());
  }
  const std::string before = readfile(store::kJournalFile) + "{\"seq\":3,";
  const std::string cut = before.substr(0, before.rfind('\n') + 1);
  const faults::Effect effects[] = {faults::Effect::eio, faults::Effect::eintr,
                                    faults::Effect::shortcount, faults::Effect::torn};
  long sweeps = 0;
  // Both ways with open files: Windows' opens the journal only once its lock is held.
  for (const sys::OpenFiles files : {sys::OpenFiles::replaceable, sys::OpenFiles::pinned})
    for (std::size_t k = 0; k < faults::kKinds; ++k) {
      const faults::Kind kind = static_cast<faults::Kind>(k);
      for (long nth = 1;; ++nth) {
        bool reached = false;
        for (const faults::Effect effect : effects) {
          writefile(store::kJournalFile, before);
          store::Failure f;
          bool hit = false;
          long long seq = 0;
          {
            faults::Injector faulty({{kind, nth, effect}}, files);
            Journal j(JournalMode::changes, kActor);
            json s = skeleton("add", "NEW", 2);
            s["sha256"] = "abc";
            f = j.intend(s, {{"record", store::recorddata(makerecord("NEW"))}}, &seq);
            reached = reached || faulty.calls(kind) >= nth;
            hit = faulty.hit(kind);
          }
          const std::string trace = faults::describe({kind, nth, effect}) +
                                    (files == sys::OpenFiles::pinned ? " (pinned)" : "");
          const std::string after = readfile(store::kJournalFile);
          if (f.failed()) {
            EXPECT_TRUE(after == before || after == cut) << trace;
            EXPECT_EQ(seq, 0) << trace;
          } else {
            ASSERT_EQ(seq, 4) << trace;
            EXPECT_EQ(brokenchain(), "") << trace;
            EXPECT_EQ(entries().size(), 4u) << trace;
            EXPECT_EQ(entries()[2]["op"], "undone") << trace;
          }
          // The loops over the table take an interruption or a short count in their stride.
          const bool looped = kind == faults::Kind::read || kind == faults::Kind::write ||
                              kind == faults::Kind::open || kind == faults::Kind::lock;
          if (hit && looped &&
              (effect == faults::Effect::eintr || effect == faults::Effect::shortcount)) {
            EXPECT_FALSE(f.failed()) << trace << " is no failure";
          }
          EXPECT_EQ(readfile(store::kDataFile), reg) << trace;
          sweeps += hit;
        }
        if (!reached) break;
      }
    }
  EXPECT_GT(sweeps, 20);
}

}  // namespace
