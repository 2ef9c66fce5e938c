// Every byte of each code page as the core library reads it, and the character back: one line a
// byte ("cp850 82 c3a9 82", "cp1252 81 - -"), then a few texts into each encoding. Built for every
// system, so that the wine tests compare a Windows build's lines with the Linux build's.
#include <cstdio>
#include <string>

#include "store/encoding.h"

namespace {

void hex(const std::string& bytes) {
  for (const char c : bytes)
    std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
}

}  // namespace

int main() {
  using store::Encoding;
  for (const Encoding e : {Encoding::cp437, Encoding::cp850, Encoding::cp1252, Encoding::utf8}) {
    for (int b = 1; b < 256; ++b) {
      const std::string in(1, static_cast<char>(b));
      std::string utf8;
      std::string back;
      std::printf("%s %02x ", store::encodingname(e), static_cast<unsigned>(b));
      if (!store::decode(e, in, utf8)) {
        std::printf("- -\n");
        continue;
      }
      hex(utf8);
      std::printf(" ");
      if (store::encode(e, utf8, back))
        hex(back);
      else
        std::printf("-");
      std::printf("\n");
    }
  }
  const char* texts[] = {
      "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
      "ez",
      "\xe2\x82\xac 5", "\xe2\x96\x91\xce\xa9"};
  for (const Encoding e : {Encoding::cp437, Encoding::cp850, Encoding::cp1252, Encoding::utf8}) {
    for (const char* text : texts) {
      std::string out;
      std::size_t bad = 0;
      const bool whole = store::encode(e, text, out, &bad);
      std::printf("%s ", store::encodingname(e));
      hex(text);
      std::printf(" ");
      hex(out);
      if (!whole) std::printf(" refused at %u", static_cast<unsigned>(bad));
      std::printf("\n");
    }
  }
  return 0;
}
