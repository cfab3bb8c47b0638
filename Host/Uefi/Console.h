// The console the system table's ConOut and StdErr point to: a text output
// protocol with one 80x25 text mode, an attribute and a cursor, which keeps
// everything written to it. Internal to the emulation.
#pragma once

#include <Uefi.h>

#include <string>

namespace uefi {

class Console {
 public:
  Console();
  Console(const Console &) = delete;  // the protocol points at this object's mode
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol() { return &protocol_; }
  std::string text() const;  // everything written, as UTF-8

 private:
  struct Functions;  // the protocol's members (Console.cpp)
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::u16string text_;
};

}  // namespace uefi
