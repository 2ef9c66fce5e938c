// A scripted device for tests and fuzzing: keys and standard input are two byte strings, output is
// captured. Running out of either input is end of input, as at a real console.
#pragma once

#include <string>

#include "console/device.h"

namespace console {

class Script : public Device {
 public:
  // A terminal whose charset the test chooses; UTF-8 as most are.
  Script(std::string keys, std::string input, Charset charset = Charset::utf8)
      : keys_(std::move(keys)), input_(std::move(input)) {
    setcharset(charset);
  }

  int key() override;
  std::size_t input(char* buf, std::size_t n) override;
  void output(const char* bytes, std::size_t n) override { out_.append(bytes, n); }
  void flush() override {}
  void screenclear() override { out_ += kClearSequence; }

  const std::string& out() const { return out_; }
  // Keys and input bytes not yet taken.
  std::size_t keysleft() const { return keys_.size() - keyat_; }
  std::size_t inputleft() const { return input_.size() - inputat_; }
  // Serve standard input in pieces of at most this many bytes, as a pipe may.
  void setchunk(std::size_t n) { chunk_ = n; }

 private:
  std::string keys_;
  std::string input_;
  std::string out_;
  std::size_t keyat_ = 0;
  std::size_t inputat_ = 0;
  std::size_t chunk_ = 0;
};

}  // namespace console
