/*
 * Checks the conversion between UTF-8 text and the bytes stored for it, mostly from tables of rows
 * run through encode and decode. Text that converts must come back the same the other way, and
 * text or bytes that can't be converted must give false, the offset of the trouble and whatever
 * was converted before it. The code page tables are then compared byte by byte with iconv, and the
 * last test covers encoding names and the length of single UTF-8 characters.
 */
#include "store/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace store {
namespace {

// The largest size_t, an offset no string here can reach, so a `bad` still equal to it after a
// call shows that success left it alone.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Case {
  Encoding e;
  std::string utf8;
  std::string stored;
};

// Text and the bytes each encoding stores for it, both ways.
TEST(Encoding, TextAndItsBytesBothWays) {
  // Some literals are split before "ez" because a hex escape takes in every hex digit after it:
  // "\xb1ez" would read the e as part of the number.
  const Case cases[] = {
      {Encoding::utf8,
       "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
       "ez",
       "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
       "ez"},
      {Encoding::cp850,
       "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
       "ez",
       "Jos\x82 \xa5\xa3\xa4"
       "ez"},
      {Encoding::cp437,
       "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
       "ez",
       "Jos\x82 \xa5\xa3\xa4"
       "ez"},
      {Encoding::cp1252,
       "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
       "ez",
       "Jos\xe9 \xd1\xfa\xf1"
       "ez"},
      {Encoding::cp1252, "\xe2\x82\xac 5", "\x80 5"},                     // euro sign
      {Encoding::cp850, "\xc3\x81\xc3\x98\xc4\xb1", "\xb5\x9d\xd5"},      // Á Ø ı
      {Encoding::cp437, "\xe2\x96\x91\xcf\x80\xc2\xa0", "\xb0\xe3\xff"},  // ░ π no-break space
      {Encoding::utf8, "\xf0\x9f\x98\x80\xe2\x82\xac", "\xf0\x9f\x98\x80\xe2\x82\xac"},
      {Encoding::none, "\xff\x80\x01", "\xff\x80\x01"},
      {Encoding::cp850, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(encodingname(c.e)) + " " + c.utf8);
    // decode gets `out` still holding what encode wrote, so the second comparison also fails if
    // decode appends instead of replacing.
    std::string out;
    std::size_t bad = kNone;
    EXPECT_TRUE(encode(c.e, c.utf8, out, &bad));
    EXPECT_EQ(out, c.stored);
    EXPECT_EQ(bad, kNone);
    EXPECT_TRUE(decode(c.e, c.stored, out, &bad));
    EXPECT_EQ(out, c.utf8);
    EXPECT_EQ(bad, kNone);
  }
}

// The offset counts bytes of the input, not of the output: in "José €" the é takes bytes 3 and 4
// and the space 5, so the euro sign is refused at 6 although only five bytes were written.
struct Refused {
  Encoding e;
  std::string in;
  std::size_t bad;     // offset of the first byte or character refused
  std::string before;  // what was converted before it
};

TEST(Encoding, EncodeRefusesWhatTheEncodingCannotHold) {
  // A sequence cut short is refused at its lead byte, not where the input ends: "\xc3\xa9\xe2\x82"
  // gives 2, not 4.
  const Refused cases[] = {
      {Encoding::cp850, "Jos\xc3\xa9 \xe2\x82\xac", 6, "Jos\x82 "},  // no euro sign in cp850
      {Encoding::cp437, "\xc3\x81", 0, ""},                          // no Á in cp437
      {Encoding::cp1252, "ab\xe2\x96\x91", 2, "ab"},                 // no ░ in cp1252
      {Encoding::cp850, "a\xc2\x81", 1, "a"},  // U+0081 is no byte of any code page here
      {Encoding::cp1252, "a\xc2\x81", 1, "a"},
      {Encoding::cp850, "\xf0\x9f\x98\x80", 0, ""},
      // Invalid UTF-8, in every encoding but none.
      {Encoding::utf8, "ab\xc3", 2, "ab"},
      {Encoding::utf8, "a\xc0\x80", 1, "a"},
      {Encoding::utf8, "\xe0\x80\x80", 0, ""},
      {Encoding::utf8, "\xed\xa0\x80", 0, ""},  // a surrogate
      {Encoding::utf8, "\xf4\x90\x80\x80", 0, ""},
      {Encoding::utf8, "\xf5\x80\x80\x80", 0, ""},
      {Encoding::utf8, "x\x80", 1, "x"},
      {Encoding::utf8, "\xc3\xa9\xe2\x82", 2, "\xc3\xa9"},
      {Encoding::cp850, "\xe9", 0, ""},  // a cp1252 byte is no UTF-8
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(encodingname(c.e)) + " " + c.in);
    std::string out;
    std::size_t bad = kNone;
    EXPECT_FALSE(encode(c.e, c.in, out, &bad));
    EXPECT_EQ(bad, c.bad);
    EXPECT_EQ(out, c.before);
  }
}

TEST(Encoding, DecodeRefusesBytesTheEncodingDoesNotDefineAndStopsAtNul) {
  const Refused cases[] = {
      {Encoding::cp1252, "ab\x81", 2, "ab"},
      {Encoding::cp1252, "\x8d", 0, ""},
      {Encoding::cp1252, "\x8f", 0, ""},
      {Encoding::cp1252, "\x90", 0, ""},
      {Encoding::cp1252, "\xe9\x9d", 1, "\xc3\xa9"},
      {Encoding::utf8, "Jos\x82", 3, "Jos"},  // a cp850 é is no UTF-8
      {Encoding::utf8, "\xc3\xa9\xc3", 2, "\xc3\xa9"},
      {Encoding::utf8, "\xed\xbf\xbf", 0, ""},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(encodingname(c.e)) + " " + c.in);
    std::string out;
    std::size_t bad = kNone;
    EXPECT_FALSE(decode(c.e, c.in, out, &bad));
    EXPECT_EQ(bad, c.bad);
    EXPECT_EQ(out, c.before);
  }
  // A field's text ends at its NUL: what follows is padding, never looked at.
  for (const Encoding e : {Encoding::none, Encoding::utf8, Encoding::cp850, Encoding::cp1252}) {
    std::string out;
    // The length 5 is needed, since a string built from the literal alone would end at the NUL.
    // Byte 0x81 is refused by UTF-8 and cp1252, so success there means decode stopped before it.
    EXPECT_TRUE(decode(e, std::string("ab\0\x81\xff", 5), out));
    EXPECT_EQ(out, "ab");
  }
}

// Every byte of each code page against glibc's converter of the same name, and each defined byte
// back to itself: the tables are the systems' code pages, and no two bytes give one character.
TEST(Encoding, EveryByteOfEachCodePageAsTheSystemConverterReadsIt) {
  const struct {
    Encoding e;
    const char* iconvname;
  } pages[] = {
      {Encoding::cp437, "IBM437"}, {Encoding::cp850, "IBM850"}, {Encoding::cp1252, "CP1252"}};
  for (const auto& p : pages) {
    SCOPED_TRACE(encodingname(p.e));
    iconv_t cd = iconv_open("UTF-8", p.iconvname);
    // iconv_open reports failure as -1 cast to its handle type, hence the cast back. The skip
    // leaves the whole test, with no handle open, as each pass closes its own.
    if (reinterpret_cast<std::intptr_t>(cd) == -1)
      GTEST_SKIP() << "this system has no " << p.iconvname;
    int defined = 0;
    // Zero is left out because decode takes it as the end of the text.
    for (int b = 1; b < 256; ++b) {
      SCOPED_TRACE(b);
      char in[1] = {static_cast<char>(b)};
      char buf[8];
      char* ip = in;
      char* op = buf;
      std::size_t il = 1, ol = sizeof buf;
      // iconv moves `op` past what it writes, so the result is the bytes from `buf` to `op`, with
      // no NUL after them.
      const bool systemhas = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1);
      // Null buffers put the converter back in its initial state, so a refused byte has no effect
      // on the next.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      std::string utf8;
      std::size_t bad = kNone;
      EXPECT_EQ(decode(p.e, std::string(in, 1), utf8, &bad), systemhas);
      if (!systemhas) {
        EXPECT_EQ(bad, 0u);
        continue;
      }
      ++defined;
      EXPECT_EQ(utf8, std::string(buf, op));
      std::string back;
      EXPECT_TRUE(encode(p.e, utf8, back));
      // Were two bytes decoded to one character, encode could return only one of them and the
      // other would fail here.
      EXPECT_EQ(back, std::string(in, 1));
    }
    iconv_close(cd);
    // Bytes 1 to 255 make 255; cp1252 leaves five undefined (81, 8d, 8f, 90, 9d), so 250. The
    // count also catches a converter that refuses too much.
    EXPECT_EQ(defined, p.e == Encoding::cp1252 ? 250 : 255);
  }
}

TEST(Encoding, NamesAndUtf8CharacterLengths) {
  const struct {
    const char* name;
    bool known;
    Encoding e;
  } names[] = {
      {"utf-8", true, Encoding::utf8},    {"UTF8", true, Encoding::utf8},
      {"Utf-8", true, Encoding::utf8},    {"cp850", true, Encoding::cp850},
      {"CP437", true, Encoding::cp437},   {"cp1252", true, Encoding::cp1252},
      {"none", true, Encoding::none},     {"utf_8", false, Encoding::cp850},
      {"850", false, Encoding::cp850},    {"", false, Encoding::cp850},
      {"cp850 ", false, Encoding::cp850},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    // Unknown names expect cp850, the starting value, so those rows check that a failed lookup
    // leaves `e` unchanged.
    Encoding e = Encoding::cp850;
    EXPECT_EQ(encodingnamed(n.name, e), n.known);
    EXPECT_EQ(e, n.e);
    if (n.known) {
      Encoding again = Encoding::cp850;
      EXPECT_TRUE(encodingnamed(encodingname(e), again));
      EXPECT_EQ(again, e);
    }
  }
  // Zero means no whole valid character starts at that offset, the end of the string included.
  // Several rows sit on a limit: "\xed\x9f\xbf" is U+D7FF, just below the surrogates, and
  // "\xe0\x9f\xbf" spells U+07FF in three bytes where two suffice.
  const struct {
    const char* s;
    std::size_t at;
    std::size_t n;
  } lengths[] = {
      {"a", 0, 1},
      {"\xc3\xa9", 0, 2},
      {"\xc3\xa9", 1, 0},
      {"\xe2\x82\xac", 0, 3},
      {"\xf0\x9f\x98\x80", 0, 4},
      {"\xf4\x8f\xbf\xbf", 0, 4},
      {"\xc2", 0, 0},
      {"\xc1\xbf", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},
      {"\xed\x9f\xbf", 0, 3},
      {"\xee\x80\x80", 0, 3},
      {"\xf0\x8f\xbf\xbf", 0, 0},
      {"x", 1, 0},
  };
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.s);
    EXPECT_EQ(utf8charlen(l.s, l.at), l.n);
  }
}

}  // namespace
}  // namespace store
