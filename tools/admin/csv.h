// CSV as RFC 4180 has it: fields separated by commas, a field in double quotes where it holds a
// comma, a double quote (doubled inside) or a line break, records ending in CRLF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

// Appends one field, quoted where it must be.
void field(std::string& out, std::string_view text);

// Reads records from the bytes of a file. A record ends at CRLF or at a lone LF outside quotes;
// a UTF-8 byte order mark at the start is skipped, and so is the line end after the last record.
class Reader {
 public:
  explicit Reader(std::string_view bytes);
  // The next record's fields; false at the end or on an error (then error() is not empty).
  bool next(std::vector<std::string>& fields);
  // The record that next() returned last or stopped in, counting from 1.
  std::size_t row() const { return row_; }
  // The field where an error was found, counting from 1.
  std::size_t column() const { return column_; }
  const std::string& error() const { return error_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::string error_;
};

}  // namespace csv
