// The console the system table's ConOut and StdErr point to: a text output
// protocol over a list of text modes, with the current mode, cursor and attribute
// in the protocol's mode record, a screen of rows x columns cells that OutputString
// writes into at the cursor (wrapping at the right edge and scrolling at the bottom
// as a text console does), a log of every call, and injectable failures.
//
// A console is built with one 80x25 mode, the mode every text console has. Tests
// and boots give it other modes before driver code runs (Emulation::console()), or
// take it away (Emulation::removeConsole()).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uefi {

class Console {
 public:
  // One text mode as QueryMode reports it. A mode whose `query` is not EFI_SUCCESS
  // answers QueryMode with that status and cannot be set (a mode number the device
  // does not support, such as an 80x50 mode 1 it lacks, answers EFI_UNSUPPORTED).
  struct TextMode {
    UINTN columns;
    UINTN rows;
    EFI_STATUS query = EFI_SUCCESS;
  };

  // The protocol's members, as the call log and failure injection name them.
  enum class Member {
    Reset,
    OutputString,
    TestString,
    QueryMode,
    SetMode,
    SetAttribute,
    ClearScreen,
    SetCursorPosition,
    EnableCursor
  };
  static const char *MemberName(Member member);

  // One call as the console took it. `arguments` are the member's numeric
  // arguments in order (ExtendedVerification; the mode; the attribute; column and
  // row; Visible); `text` is the string of OutputString and TestString.
  struct Call {
    Member member;
    std::vector<UINTN> arguments;
    std::u16string text;
    EFI_STATUS status;
    // "SetCursorPosition(0, 1) -> EFI_SUCCESS", "OutputString("Hi") -> EFI_SUCCESS"
    std::string describe() const;
  };

  // One character cell of the screen: the character and the attribute it was
  // written (or cleared) with.
  struct Cell {
    char16_t character;
    uint8_t attribute;
    bool operator==(const Cell &) const = default;
  };

  static constexpr uint8_t kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

  Console();  // one mode, 80x25, set; light grey on black; cursor at (0, 0), shown
  Console(const Console &) = delete;  // the protocol points at this object's mode
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol() { return &protocol_; }

  // Configuration (no protocol call, nothing logged): the mode list and the mode in
  // force, whose screen starts blank with the cursor at (0, 0). std::invalid_argument
  // when `current` is not a mode of the list that answers its query, or a mode has
  // no rows or no columns while its query succeeds.
  void setModes(std::vector<TextMode> modes, UINTN current = 0);
  const std::vector<TextMode> &modes() const { return modes_; }
  // Every later call of `member` answers `status` and changes nothing (EFI_SUCCESS
  // takes the failure away). The call is still logged.
  void failCalls(Member member, EFI_STATUS status);

  // Inspection.
  const SIMPLE_TEXT_OUTPUT_MODE &mode() const { return mode_; }
  UINTN columns() const { return columns_; }
  UINTN rows() const { return rows_; }
  // std::out_of_range outside the screen.
  Cell cell(UINTN column, UINTN row) const;
  // The characters of one row as UTF-8, without the blanks at its end.
  std::string row(UINTN row) const;
  const std::vector<Call> &calls() const { return calls_; }
  std::string text() const;  // every string OutputString took, as written, as UTF-8

 private:
  struct Functions;  // the protocol's members (Console.cpp)
  bool usable(UINTN mode) const;
  void resize(UINTN columns, UINTN rows);
  void clear(uint8_t attribute);
  void put(char16_t character);
  void lineFeed();
  void scroll();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::vector<TextMode> modes_;
  UINTN columns_ = 0;
  UINTN rows_ = 0;
  std::vector<Cell> screen_;  // rows_ x columns_, row by row
  std::map<Member, EFI_STATUS> failures_;
  std::vector<Call> calls_;
  std::u16string text_;
};

}  // namespace uefi
