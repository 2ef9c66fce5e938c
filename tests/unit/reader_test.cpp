// The standard-input reader: what each operation yields and exactly what it leaves pending.
#include "console/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Bytes : public console::ByteSource {
 public:
  Bytes(std::string s, std::size_t chunk) : s_(std::move(s)), chunk_(chunk) {}
  std::size_t input(char* buf, std::size_t n) override {
    std::size_t take = std::min({n, chunk_, s_.size() - at_});
    s_.copy(buf, take, at_);
    at_ += take;
    return take;
  }

 private:
  std::string s_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Runs operations named by letters on `input` and describes each result:
//   L line, T token, W word line, N number, C character, D discard, R the rest of the input.
std::string run(const std::string& input, const std::string& ops, std::size_t cap = 9,
                std::size_t chunk = 4096) {
  Bytes source(input, chunk);
  console::Reader reader(source);
  std::string seen;
  for (char op : ops) {
    if (!seen.empty()) seen += '|';
    try {
      switch (op) {
        case 'L':
        case 'T':
        case 'W': {
          std::vector<char> buf(cap + 1, 'x');
          bool more = false;
          std::size_t n = op == 'L'   ? reader.line(buf.data(), cap)
                          : op == 'T' ? reader.token(buf.data(), cap)
                                      : reader.wordline(buf.data(), cap, more);
          std::string stored(buf.data());  // up to the NUL the reader must have put there
          seen += std::string(1, op) + "'" + stored + "'" + std::to_string(n) + (more ? "+" : "");
          break;
        }
        case 'N': {
          int v = 12345;
          switch (reader.number(v)) {
            case console::Reader::Number::ok:
              seen += "N" + std::to_string(v);
              break;
            case console::Reader::Number::none:
              seen += "N-none";
              break;
            case console::Reader::Number::range:
              seen += "N-range";
              break;
          }
          break;
        }
        case 'C': {
          int c = reader.character();
          seen += "C" + (c == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(c)));
          break;
        }
        case 'D':
          reader.discard();
          seen += "D";
          break;
        case 'R': {
          std::string rest;
          try {
            for (;;) rest += static_cast<char>(reader.character());
          } catch (const console::EndOfInput&) {
          }
          seen += "R'" + rest + "'";
          break;
        }
      }
    } catch (const console::EndOfInput&) {
      seen += "EOF";
      break;
    }
  }
  return seen;
}

struct Case {
  const char* input;
  const char* ops;
  const char* expected;
};

const Case kCases[] = {
    // A token leaves its delimiter and the rest of the line pending; a discard drops exactly that.
    {"A12 John\nnext\n", "TR", "T'A12'3|R' John\nnext\n'"},
    {"A12 John\nnext\n", "TDR", "T'A12'3|D|R'next\n'"},
    {"\n\n  \t word\n", "TR", "T'word'4|R'\n'"},
    // A word line skips blank lines as a token does, then takes the rest of the word's line: blanks
    // only, or more ('+'); nothing of the line stays pending.
    {"\n  A12 \t\r\nnext\n", "WR", "W'A12'3|R'next\n'"},
    {"A12 B\nnext\n", "WDR", "W'A12'3+|D|R'next\n'"},
    {"A12\tB \n", "WR", "W'A12'3+|R''"},
    {"0123456789ab c\n", "W", "W'012345678'12+"},
    {"last", "W", "W'last'4"},
    {" \n\t\n", "W", "EOF"},
    // A character answer takes the very next byte; 'yes' leaves 'es' and the newline.
    {"yes\n", "CR", "Cy|R'es\n'"},
    {"\nx\n", "CR", "C\\n|R'x\n'"},
    // Enter alone at a line stores an empty text; a line consumes its newline, so discard drops
    // nothing afterwards and lines typed ahead survive.
    {"\nnext\n", "LDR", "L''0|D|R'next\n'"},
    {"one\ntwo\n", "LDL", "L'one'3|D|L'two'3"},
    // A carriage return before the newline is never part of the line; elsewhere it is kept.
    {"abc\r\n", "LR", "L'abc'3|R''"},
    {"a\rb\n", "L", "L'a\rb'3"},
    {"\r\n", "L", "L''0"},
    // Numbers: what cannot be used stays pending and is dropped by the discard after it.
    {"abc\nnext\n", "NDR", "N-none|D|R'next\n'"},
    {"-x\n", "NR", "N-none|R'-x\n'"},
    {"+\n", "NR", "N-none|R'+\n'"},
    {"4 2\n", "NNR", "N4|N2|R'\n'"},
    {"  -17\n", "NR", "N-17|R'\n'"},
    {"+5x\n", "NR", "N5|R'x\n'"},
    {"4294967297\n", "NR", "N-range|R'\n'"},
    {"2147483647\n", "N", "N2147483647"},
    {"2147483648\n", "N", "N-range"},
    {"-2147483648\n", "N", "N-2147483648"},
    {"-2147483649\n", "N", "N-range"},
    {"0000000000000000000000000000000000003\n", "N", "N3"},
    {"99999999999999999999999999999999999999999999999999\n2\n", "NDN", "N-range|D|N2"},
    // A number skips the newline a previous answer left; 'no' at a character answer leaves 'o'.
    {"no\n", "CNDR", "Cn|N-none|D|R''"},
    // A line longer than the buffer is consumed whole; the length tells it did not fit.
    {"0123456789abcdef\nnext\n", "LL", "L'012345678'16|L'next'4"},
    {"0123456789abcdef next\n", "TR", "T'012345678'16|R' next\n'"},
    {"012345678\r\n", "L", "L'012345678'9"},
    {"0123456789\r\n", "L", "L'012345678'10"},
    // End of input: a last line without a newline is still a line; after it, every read ends.
    {"last", "LL", "L'last'4|EOF"},
    {"", "L", "EOF"},
    {"  \n ", "T", "EOF"},
    {"\n\n", "N", "EOF"},
    {"", "C", "EOF"},
    {"", "DR", "D|R''"},
    // A discard at the very start, or after a line, drops nothing.
    {"keep\n", "DL", "D|L'keep'4"},
};

TEST(Reader, PendingInputTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(run(c.input, c.ops), c.expected) << "input '" << c.input << "' ops " << c.ops;
    // The same answers when the input arrives a byte at a time, as from a slow pipe.
    EXPECT_EQ(run(c.input, c.ops, 9, 1), c.expected) << "bytewise, input '" << c.input << "'";
  }
}

TEST(Reader, NulByteInsideALineIsKeptAndCounted) {
  Bytes source(std::string("A1\0xy\nnext\n", 11), 4096);
  console::Reader reader(source);
  char buf[10];
  EXPECT_EQ(reader.line(buf, 9), 5u);
  EXPECT_EQ(std::string(buf, 5), std::string("A1\0xy", 5));
  EXPECT_EQ(reader.line(buf, 9), 4u);
}

TEST(Reader, MegabyteLineIsConsumedWholeAndBounded) {
  std::string big(1 << 20, 'q');
  Bytes source(big + "\n" + big + " tail\n", 4096);
  console::Reader reader(source);
  char buf[30];
  EXPECT_EQ(reader.line(buf, 29), big.size());
  EXPECT_EQ(std::string(buf), std::string(29, 'q'));
  EXPECT_EQ(reader.token(buf, 29), big.size());
  EXPECT_EQ(reader.token(buf, 29), 4u);
  EXPECT_STREQ(buf, "tail");
}

}  // namespace
