#include "csv.h"

namespace csv {

char* quoted(char* out, const char* text, std::size_t len) {
  *out++ = '"';
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == '"') *out++ = '"';
    *out++ = text[i];
  }
  *out++ = '"';
  return out;
}

Reader::Reader(std::string_view bytes) : bytes_(bytes) {
  if (bytes_.substr(0, 3) == "\xef\xbb\xbf") at_ = 3;
}

bool Reader::next(std::vector<std::string>& fields) {
  fields.clear();
  if (at_ >= bytes_.size() || !error_.empty()) return false;
  ++row_;
  column_ = 1;
  std::string current;
  for (;;) {
    if (at_ < bytes_.size() && bytes_[at_] == '"') {
      ++at_;
      for (;;) {
        if (at_ >= bytes_.size()) {
          error_ = "a quoted field is not closed before the end of the file";
          return false;
        }
        char c = bytes_[at_++];
        if (c != '"') {
          current += c;
        } else if (at_ < bytes_.size() && bytes_[at_] == '"') {
          current += '"';
          ++at_;
        } else {
          break;
        }
      }
      if (at_ < bytes_.size() && bytes_[at_] != ',' && bytes_[at_] != '\n' &&
          bytes_.substr(at_, 2) != "\r\n") {
        error_ = "text after the closing quote of a field";
        return false;
      }
    } else {
      while (at_ < bytes_.size() && bytes_[at_] != ',' && bytes_[at_] != '\n' &&
             bytes_.substr(at_, 2) != "\r\n") {
        if (bytes_[at_] == '"') {
          error_ = "a double quote inside a field that does not begin with one";
          return false;
        }
        current += bytes_[at_++];
      }
    }
    fields.push_back(std::move(current));
    current.clear();
    if (at_ >= bytes_.size()) return true;
    if (bytes_[at_] == ',') {
      ++at_;
      ++column_;
      continue;
    }
    at_ += bytes_[at_] == '\r' ? 2 : 1;  // the record's line end
    return true;
  }
}

}  // namespace csv
