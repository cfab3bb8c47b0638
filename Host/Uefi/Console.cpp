// The emulated console's text output protocol, with the behaviour that the
// UEFI Specification gives the simple text output protocol: OutputString writes at the
// cursor in the current attribute and moves the cursor (BS one column left unless at
// the left edge, LF one row down or a scroll at the bottom row, CR to the row's
// start, any other character one column right with a wrap to the next row past the
// right edge); SetMode, ClearScreen and Reset blank the screen and put the cursor at
// (0, 0).
#include "Console.h"

#include <stdexcept>
#include <utility>

#include "EmulationInternals.h"

namespace uefi {

namespace {

// Implements the emulated console's protocol members as static functions of Console::Functions,
// which the constructor wires into protocol_. Every member goes through Functions::Run, which
// finds the active emulation's console, checks `self`, applies any failure set by failCalls and
// appends a Call to the log. The screen is one flat vector of cells indexed row * columns_ +
// column and sized by resize whenever the mode changes. put, lineFeed and scroll move the cursor
// kept in mode_, the record that protocol_.Mode points at. setModes checks a new mode list before
// it takes effect and puts the old list back if the requested current mode cannot be set.
constexpr char16_t kBackspace = 0x0008;
constexpr char16_t kLineFeed = 0x000A;
constexpr char16_t kCarriageReturn = 0x000D;

// Control characters other than the three a text console acts on have no glyph: the
// console skips them and says so with EFI_WARN_UNKNOWN_GLYPH.
bool HasGlyph(char16_t character) { return character >= 0x20; }

// These are the three characters OutputString acts on. TestString accepts them as well as glyphs,
// so only the other characters below 0x20 make it answer EFI_UNSUPPORTED.
bool IsControl(char16_t character) {
  return character == kBackspace || character == kLineFeed || character == kCarriageReturn;
}

}  // namespace

const char *Console::MemberName(Member member) {
  static constexpr const char *kNames[] = {"Reset",        "OutputString", "TestString",
                                           "QueryMode",    "SetMode",      "SetAttribute",
                                           "ClearScreen",  "SetCursorPosition", "EnableCursor"};
  // kNames is indexed by the enum's value, so its order must follow the declaration order of
  // Member. A new member needs its name at the same position.
  return kNames[static_cast<size_t>(member)];
}

std::string Console::Call::describe() const {
  std::string text = std::string(MemberName(member)) + "(";
  // Only the two string members carry text, and it is shown before any numeric arguments. Neither
  // of them logs numeric arguments.
  if (member == Member::OutputString || member == Member::TestString) {
    text += "\"" + ToUtf8(this->text) + "\"";
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(arguments[i]);
  }
  return text + ") -> " + StatusName(status);
}

struct Console::Functions {
  // Runs one member call on the active emulation's console: a `self` that is not
  // that console's protocol is refused; an injected failure answers instead of
  // `body`; every call the console takes is logged.
  template <typename Body>
  static EFI_STATUS Run(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, Member member, std::vector<UINTN> arguments,
                        const CHAR16 *text, Body &&body) {
    // The members are plain function pointers with no context but `self`, so the console comes
    // from the active emulation. Active aborts when there is none.
    Console &console = Emulation::Impl::ConsoleOf(Emulation::Impl::Active(MemberName(member)));
    // A foreign or stale `self` is refused before failure injection and before logging, so such a
    // call leaves no entry in calls_.
    if (self != &console.protocol_) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS status = EFI_SUCCESS;
    // An injected failure replaces the body entirely, so the screen, cursor and text_ stay
    // unchanged. The call is still logged, with the injected status.
    if (auto failure = console.failures_.find(member); failure != console.failures_.end()) {
      status = failure->second;
    } else {
      status = body(console);
    }
    // Members without a string log an empty one. An OutputString with null text is also logged
    // with an empty string and EFI_INVALID_PARAMETER.
    console.calls_.push_back({member, std::move(arguments), text != nullptr ? std::u16string(text) : u"", status});
    return status;
  }

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN extendedVerification) {
    return Run(self, Member::Reset, {extendedVerification}, nullptr, [](Console &console) {
      // Blank in the device's default background (black), keeping the foreground.
      console.clear(static_cast<uint8_t>(EFI_TEXT_ATTR(console.mode_.Attribute & 0x0F, EFI_BLACK)));
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
    return Run(self, Member::OutputString, {}, text, [text](Console &console) {
      if (text == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // The whole string goes into text_ before the cursor moves, including control characters and
      // unknown glyphs. text() can therefore hold characters the screen never shows.
      console.text_ += text;
      EFI_STATUS status = EFI_SUCCESS;
      for (const CHAR16 *at = text; *at != 0; ++at) {
        switch (*at) {
          case kBackspace:
            // BS only moves the cursor. The cell it leaves keeps its character, and at column 0
            // the cursor does not go back to the previous row.
            if (console.mode_.CursorColumn > 0) {
              console.mode_.CursorColumn--;
            }
            break;
          case kLineFeed:
            console.lineFeed();
            break;
          case kCarriageReturn:
            console.mode_.CursorColumn = 0;
            break;
          default:
            if (HasGlyph(*at)) {
              console.put(*at);
            } else {
              // The character is skipped without moving the cursor, and the rest of the string is
              // still written. One such character between 'a' and 'b' leaves "ab" on screen and
              // returns the warning.
              status = EFI_WARN_UNKNOWN_GLYPH;
            }
        }
      }
      return status;
    });
  }

  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
    return Run(self, Member::TestString, {}, text, [text](Console &) {
      if (text == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      for (const CHAR16 *at = text; *at != 0; ++at) {
        // The scan stops at the first character that is neither a glyph nor BS, LF or CR.
        if (!HasGlyph(*at) && !IsControl(*at)) {
          return EFI_UNSUPPORTED;
        }
      }
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns, UINTN *rows) {
    return Run(self, Member::QueryMode, {mode}, nullptr, [=](Console &console) {
      if (columns == nullptr || rows == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // Mode numbers index modes_ directly. A listed mode whose query is set to fail returns that
      // status and leaves *columns and *rows untouched.
      if (mode >= console.modes_.size()) {
        return EFI_UNSUPPORTED;
      }
      const TextMode &found = console.modes_[mode];
      if (found.query != EFI_SUCCESS) {
        return found.query;
      }
      *columns = found.columns;
      *rows = found.rows;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
    return Run(self, Member::SetMode, {mode}, nullptr, [mode](Console &console) {
      if (!console.usable(mode)) {
        return EFI_UNSUPPORTED;
      }
      console.mode_.Mode = static_cast<INT32>(mode);
      // resize already fills every cell with the current attribute. clear is still needed to put
      // the cursor at (0, 0), which could otherwise lie outside a smaller screen.
      console.resize(console.modes_[mode].columns, console.modes_[mode].rows);
      console.clear(static_cast<uint8_t>(console.mode_.Attribute));
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
    return Run(self, Member::SetAttribute, {attribute}, nullptr, [attribute](Console &console) {
      if (attribute > 0x7F) {  // bits 3:0 foreground, 6:4 background; nothing above
        return EFI_UNSUPPORTED;
      }
      // Cells already on screen keep their attribute; only later output, clears and scrolls use
      // the new one.
      console.mode_.Attribute = static_cast<INT32>(attribute);
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
    return Run(self, Member::ClearScreen, {}, nullptr, [](Console &console) {
      console.clear(static_cast<uint8_t>(console.mode_.Attribute));
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row) {
    return Run(self, Member::SetCursorPosition, {column, row}, nullptr, [=](Console &console) {
      // Bounds come from the current screen size. A refused position leaves the cursor where it
      // was.
      if (column >= console.columns_ || row >= console.rows_) {
        return EFI_UNSUPPORTED;
      }
      console.mode_.CursorColumn = static_cast<INT32>(column);
      console.mode_.CursorRow = static_cast<INT32>(row);
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
    return Run(self, Member::EnableCursor, {visible}, nullptr, [visible](Console &console) {
      // Only the flag is recorded; nothing in the screen model reads it.
      console.mode_.CursorVisible = visible;
      return EFI_SUCCESS;
    });
  }
};

Console::Console()
    : protocol_{.Reset = &Functions::Reset,
                .OutputString = &Functions::OutputString,
                .TestString = &Functions::TestString,
                .QueryMode = &Functions::QueryMode,
                .SetMode = &Functions::SetMode,
                .SetAttribute = &Functions::SetAttribute,
                .ClearScreen = &Functions::ClearScreen,
                .SetCursorPosition = &Functions::SetCursorPosition,
                .EnableCursor = &Functions::EnableCursor,
                .Mode = &mode_} {
  mode_.Attribute = kDefaultAttribute;
  mode_.CursorVisible = TRUE;
  // setModes runs after the attribute is set, because resize and clear fill the screen's cells
  // with mode_.Attribute.
  setModes({{80, 25}});
}

bool Console::usable(UINTN mode) const {
  // This is the rule SetMode and setModes share for which modes can be in force: the mode is
  // listed, its query succeeds, and it has a size.
  return mode < modes_.size() && modes_[mode].query == EFI_SUCCESS && modes_[mode].columns != 0 &&
         modes_[mode].rows != 0;
}

void Console::setModes(std::vector<TextMode> modes, UINTN current) {
  for (const TextMode &mode : modes) {
    // A mode whose query fails can never be set, so it may have no size. Only modes that answer
    // their query need both dimensions.
    if (mode.query == EFI_SUCCESS && (mode.columns == 0 || mode.rows == 0)) {
      throw std::invalid_argument("a console text mode needs rows and columns");
    }
  }
  // The new list is put in place so that usable checks `current` against it. On failure the
  // previous list comes back, and mode_ and the screen are untouched. For example, {{80, 25}, {80,
  // 50, EFI_UNSUPPORTED}} with current 1 throws and keeps the old list.
  std::vector<TextMode> previous = std::exchange(modes_, std::move(modes));
  if (!usable(current)) {
    modes_ = std::move(previous);
    throw std::invalid_argument("the console's current mode must be one of its modes that answers its query");
  }
  // MaxMode counts every listed mode, including modes whose query fails.
  mode_.MaxMode = static_cast<INT32>(modes_.size());
  mode_.Mode = static_cast<INT32>(current);
  resize(modes_[current].columns, modes_[current].rows);
  clear(static_cast<uint8_t>(mode_.Attribute));
}

void Console::failCalls(Member member, EFI_STATUS status) {
  if (status == EFI_SUCCESS) {
    // Erasing the entry, rather than storing EFI_SUCCESS, keeps Run's lookup meaning "a failure is
    // injected".
    failures_.erase(member);
  } else {
    failures_[member] = status;
  }
}

void Console::resize(UINTN columns, UINTN rows) {
  columns_ = columns;
  rows_ = rows;
  // assign replaces every cell, so nothing written before a size change survives it.
  screen_.assign(columns * rows, Cell{u' ', static_cast<uint8_t>(mode_.Attribute)});
}

void Console::clear(uint8_t attribute) {
  screen_.assign(screen_.size(), Cell{u' ', attribute});
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
}

void Console::put(char16_t character) {
  const auto column = static_cast<UINTN>(mode_.CursorColumn);
  const auto row = static_cast<UINTN>(mode_.CursorRow);
  // The cursor is expected inside the screen, and clear and SetCursorPosition keep it there. With
  // 80 columns, a character at column 79 of row 3 lands at index 319, and the cursor goes to
  // column 0 of row 4, or the screen scrolls on the last row.
  screen_[row * columns_ + column] = Cell{character, static_cast<uint8_t>(mode_.Attribute)};
  if (column + 1 < columns_) {
    mode_.CursorColumn++;
  } else {  // past the right edge: on at the start of the next row
    mode_.CursorColumn = 0;
    lineFeed();
  }
}

void Console::lineFeed() {
  // With 25 rows, an LF on row 23 moves to row 24. On row 24 the cursor stays put and the screen
  // scrolls.
  if (static_cast<UINTN>(mode_.CursorRow) + 1 < rows_) {
    mode_.CursorRow++;
  } else {
    scroll();
  }
}

void Console::scroll() {
  // Because the vector is row by row, dropping the first columns_ cells removes the top row and
  // moves every other row up one. The blank bottom row takes the current attribute, and the cursor
  // does not move.
  screen_.erase(screen_.begin(), screen_.begin() + static_cast<ptrdiff_t>(columns_));
  screen_.insert(screen_.end(), columns_, Cell{u' ', static_cast<uint8_t>(mode_.Attribute)});
}

Console::Cell Console::cell(UINTN column, UINTN row) const {
  if (column >= columns_ || row >= rows_) {
    throw std::out_of_range("no such cell on the console's screen");
  }
  return screen_[row * columns_ + column];
}

std::string Console::row(UINTN row) const {
  if (row >= rows_) {
    throw std::out_of_range("no such row on the console's screen");
  }
  std::u16string characters;
  for (UINTN column = 0; column < columns_; ++column) {
    characters += screen_[row * columns_ + column].character;
  }
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0. The erase then
  // empties the string, so a blank row yields "".
  characters.erase(characters.find_last_not_of(u' ') + 1);
  return ToUtf8(characters);
}

std::string Console::text() const { return ToUtf8(text_); }

// This returns the strings OutputString took, not the screen's contents.
std::string Emulation::consoleText() const { return state_->console.text(); }

Console &Emulation::console() { return state_->console; }

}  // namespace uefi
