/*
 * Ties each field's alternative names to its column through one table, built on the first call of
 * fieldnames() and shared after that; one lookup goes from a member to its names, the other from a
 * typed name to its index.
 */
#include "fieldnames.h"

#include <cstring>

#include "admin.h"

namespace admin {

namespace {

// Only the typed name is folded, never the table's, so an alias written with a capital or '_'
// could not match. "Police_Number" becomes "police-number" and finds fir.
std::string key(std::string_view name) {
  std::string k;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == ' ') c = '-';
    k += c;
  }
  return k;
}

}  // namespace

const std::vector<FieldNames>& fieldnames() {
  // By member name, so that the order is the one columns() has, whatever order is written here.
  static const std::vector<FieldNames> table = [] {
    const std::vector<FieldNames> byname = {
        {"id", {"code"}},
        {"name", {}},
        {"age", {}},
        {"gender", {"sex"}},
        {"weight", {}},
        {"height", {}},
        {"haircolor", {}},
        {"eyecolor", {}},
        {"crime", {}},
        {"details", {"face-details"}},
        {"court", {}},
        {"act", {}},
        {"punishment", {"conviction"}},
        {"faddress", {"address"}},
        {"fir", {"police-number"}},
        {"emergencyc", {"emergency-contact"}},
        {"emergencyr", {"relation"}},
        {"datearr", {"arrested"}},
    };
    std::vector<FieldNames> ordered;
    // An entry of byname whose member is no column's name is dropped silently.
    for (const Column& c : columns()) {
      FieldNames own = {c.name, {}};  // a field not listed goes by its member's name alone
      for (const FieldNames& f : byname)
        if (std::strcmp(f.member, c.name) == 0) own = f;
      ordered.push_back(own);
    }
    return ordered;
  }();
  return table;
}

// The member is compared exactly, unfolded; an unknown one gives an empty list.
std::vector<std::string> namesof(const char* member) {
  std::vector<std::string> names;
  for (const FieldNames& f : fieldnames()) {
    if (std::strcmp(f.member, member) != 0) continue;
    names.assign(f.aliases.begin(), f.aliases.end());
    names.emplace_back(f.member);
  }
  return names;
}

int columnnamed(std::string_view name) {
  const std::string k = key(name);
  const std::vector<FieldNames>& all = fieldnames();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The first match wins, so an alias repeated under a later column is never reached.
    if (k == all[i].member) return static_cast<int>(i);
    for (const char* a : all[i].aliases)
      if (k == a) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace admin
