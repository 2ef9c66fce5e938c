// A station with its journal written entry by entry as the program's changes write it: the
// register's records and, for each change, its entry and its outcome, chained by their hashes. The
// reading side's tests break, edit and replay these.
#pragma once

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"
#include "store/fields.h"
#include "store/journal.h"
#include "store/record.h"
#include "store/sha256.h"

namespace e2e {

using Json = nlohmann::ordered_json;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file of the station (the lock file aside) whose bytes hold `text`: what an erase must
// leave empty.
inline std::vector<std::string> holding(const TempDir& dir, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& name : entries(dir.path()))
    if (contains(readfile(dir.file(name)), text)) found.push_back(name);
  return found;
}

inline std::string sha256of(const std::string& bytes) {
  return store::sha256hex(bytes.data(), bytes.size());
}

// The digest of the records' digests, as a starting point gives it.
inline std::string digestsof(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& r : records) {
    const std::string hex = sha256of(r);
    for (std::size_t i = 0; i < hex.size(); i += 2)
      all += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return sha256of(all);
}

// A record's fields by their member names, as the entries' data hold them.
inline Json fieldsof(const std::string& bytes) {
  Json r = Json::object();
  for (const store::Field& f : store::kMembers) {
    const char* at = bytes.data() + f.offset;
    r[f.name] = std::string(at, fieldlen(at, f.width));
  }
  return r;
}

class Station {
 public:
  explicit Station(const std::string& dir) : dir_(dir) {}

  // Appends an entry: the common keys, then the skeleton's, the data, and the chain's.
  Json& entry(Json skeleton, const Json& data = nullptr) {
    Json e = {
        {"seq", seq_++},     {"time", time()},      {"account", account}, {"user", "root"},
        {"uid", 0},          {"tty", "/dev/pts/3"}, {"pid", 1234},        {"program", "vardock"},
        {"version", "1.0.0"}};
    for (auto it = skeleton.begin(); it != skeleton.end(); ++it) e[it.key()] = it.value();
    if (!data.is_null()) {
      e["data"] = data;
      e["data_sha256"] = sha256of(data.dump());
    }
    e["prev"] = entries.empty() ? std::string(prev) : entries.back()["hash"].get<std::string>();
    e["hash"] = store::entryhash(e);
    entries.push_back(e);
    return entries.back();
  }
  void on() {
    entry({{"op", "on"},
           {"code", nullptr},
           {"position", nullptr},
           {"records", records.size()},
           {"register_sha256", sha256of(registerbytes())},
           {"digests_sha256", digestsof(records)},
           {"tail", 0},
           {"reads", false}});
  }
  void done(long long of, Json extra = Json::object()) {
    Json s = {{"op", "done"}, {"code", nullptr}, {"position", nullptr}, {"of", of}};
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    entry(s);
  }
  long long lastseq() const { return entries.back()["seq"].get<long long>(); }
  long long size() const {
    return static_cast<long long>(records.size()) * static_cast<long long>(kRecordSize);
  }

  void add(const std::string& code, const std::vector<std::string>& fields) {
    const std::string r = record(code, fields);
    entry({{"op", "add"},
           {"code", code},
           {"position", nullptr},
           {"size", size()},
           {"sha256", sha256of(r)}},
          {{"record", fieldsof(r)}});
    records.push_back(r);
    done(lastseq(), {{"position", records.size() - 1}});
  }
  // Field `member` of the record at `position` set to `text`.
  void modify(std::size_t position, const char* member, const std::string& text) {
    std::string after = records[position];
    const store::Field* f = store::member(member);
    std::string field(f->width, '\0');
    field.replace(0, text.size(), text);
    after.replace(f->offset, f->width, field);
    Json before = fieldsof(records[position])[member];
    entry({{"op", "modify"},
           {"code", fieldsof(records[position])["id"]},
           {"position", position},
           {"size", size()},
           {"field", 1},
           {"name", member},
           {"before_sha256", sha256of(records[position])},
           {"after_sha256", sha256of(after)}},
          {{"before", before}, {"after", text}});
    records[position] = after;
    done(lastseq());
  }
  void remove(const std::string& code) {
    Json removed = Json::array();
    Json data = Json::array();
    std::vector<std::string> kept;
    for (std::size_t p = 0; p < records.size(); ++p) {
      if (fieldsof(records[p])["id"] == code) {
        removed.push_back({{"position", p}, {"sha256", sha256of(records[p])}});
        data.push_back(fieldsof(records[p]));
      } else {
        kept.push_back(records[p]);
      }
    }
    entry({{"op", "delete"},
           {"code", code},
           {"position", nullptr},
           {"size", size()},
           {"removed", removed}},
          {{"records", data}});
    records = kept;
    done(lastseq());
  }

  std::string registerbytes() const {
    std::string all;
    for (const std::string& r : records) all += r;
    return all;
  }
  std::string journaltext() const {
    std::string all;
    for (const Json& e : entries) all += e.dump() + "\n";
    return all;
  }
  // Writes filename and vardock.journal.
  void write() const {
    writefile(dir_ + "/filename", registerbytes());
    writefile(dir_ + "/" + store::kJournalFile, journaltext());
    // As the journal makes it.
    ::chmod((dir_ + "/" + store::kJournalFile).c_str(), 0600);
  }

  std::vector<std::string> records;
  std::vector<Json> entries;
  std::string account = "kobu";
  std::string when;  // the time of the entries from now on, when given
  std::string prev;  // what the first entry names

 private:
  std::string time() {
    if (!when.empty()) return when;
    char t[32];
    std::snprintf(t, sizeof t, "2026-12-%02dT10:%02d:%02d.000Z", 1 + (clock_ / 3600) % 28,
                  (clock_ / 60) % 60, clock_ % 60);
    clock_ += 61;
    return t;
  }
  std::string dir_;
  long long seq_ = 1;
  int clock_ = 0;
};

}  // namespace e2e
