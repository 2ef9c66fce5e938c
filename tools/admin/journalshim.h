// TEMPORARY until the journal core lands on main: the names of its API that the reading side
// uses. Removed at the merge.
#pragma once

#include <gcrypt.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/passwordhash.h"
#include "store/record.h"

namespace store {
constexpr const char kJournalFile[] = "vardock.journal";
inline std::string sha256hex(const void* p, std::size_t n) {
  settings::cryptoready();
  unsigned char d[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, d, p, n);
  std::string out;
  char two[3];
  for (unsigned char c : d) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}
inline std::string entryhash(const nlohmann::ordered_json& entry) {
  nlohmann::ordered_json e = entry;
  e.erase("hash");
  e.erase("data");
  const std::string s = e.dump();
  return sha256hex(s.data(), s.size());
}
inline bool changeop(const std::string& op) {
  return op == "add" || op == "modify" || op == "delete" || op == "import" || op == "restore" ||
         op == "repair" || op == "undelete" || op == "erase";
}
inline bool outcomeop(const std::string& op) {
  return op == "done" || op == "undone" || op == "unknown";
}
}  // namespace store
