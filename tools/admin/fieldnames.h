// The names a field goes by on the command line and in an imported header: the record member's
// name (the export's stable header) and plain ones taken from the dialogue's labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace admin {

struct FieldNames {
  const char* member;                // as columns() and the export's header name it
  std::vector<const char*> aliases;  // plain names, the first the one shown first
};

// One entry a column, in the order of columns().
const std::vector<FieldNames>& fieldnames();

// The names of a field, plain ones first, the member's last: "address", "faddress".
std::vector<std::string> namesof(const char* member);

// The column (an index into columns()) that `name` names, by its member's name or an alias, in
// any case and with '_' or a blank for '-'; -1 for none.
int columnnamed(std::string_view name);

}  // namespace admin
