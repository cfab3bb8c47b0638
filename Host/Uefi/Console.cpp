// The emulated console's text output protocol. Output is kept as written; the one
// text mode is 80x25.
#include "Console.h"

#include "EmulationInternals.h"

namespace uefi {

namespace {

constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;

}  // namespace

struct Console::Functions {
  // The active emulation's console when `self` is its protocol, null otherwise.
  static Console *Find(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const char *what) {
    Console &console = Emulation::Impl::ConsoleOf(Emulation::Impl::Active(what));
    return self == &console.protocol_ ? &console : nullptr;
  }

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN) {
    Console *console = Find(self, "ConOut.Reset");
    if (console == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    console->mode_.CursorColumn = 0;
    console->mode_.CursorRow = 0;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
    Console *console = Find(self, "ConOut.OutputString");
    if (console == nullptr || text == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    console->text_ += text;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
    if (Find(self, "ConOut.TestString") == nullptr || text == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns, UINTN *rows) {
    if (Find(self, "ConOut.QueryMode") == nullptr || columns == nullptr || rows == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (mode != 0) {
      return EFI_UNSUPPORTED;
    }
    *columns = kColumns;
    *rows = kRows;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
    if (Find(self, "ConOut.SetMode") == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
    Console *console = Find(self, "ConOut.SetAttribute");
    if (console == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (attribute > 0x7F) {
      return EFI_UNSUPPORTED;
    }
    console->mode_.Attribute = static_cast<INT32>(attribute);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) { return Reset(self, FALSE); }

  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row) {
    Console *console = Find(self, "ConOut.SetCursorPosition");
    if (console == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (column >= kColumns || row >= kRows) {
      return EFI_UNSUPPORTED;
    }
    console->mode_.CursorColumn = static_cast<INT32>(column);
    console->mode_.CursorRow = static_cast<INT32>(row);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
    Console *console = Find(self, "ConOut.EnableCursor");
    if (console == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    console->mode_.CursorVisible = visible;
    return EFI_SUCCESS;
  }
};

Console::Console() {
  mode_.MaxMode = 1;
  mode_.Mode = 0;
  mode_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  mode_.CursorVisible = TRUE;
  protocol_.Reset = &Functions::Reset;
  protocol_.OutputString = &Functions::OutputString;
  protocol_.TestString = &Functions::TestString;
  protocol_.QueryMode = &Functions::QueryMode;
  protocol_.SetMode = &Functions::SetMode;
  protocol_.SetAttribute = &Functions::SetAttribute;
  protocol_.ClearScreen = &Functions::ClearScreen;
  protocol_.SetCursorPosition = &Functions::SetCursorPosition;
  protocol_.EnableCursor = &Functions::EnableCursor;
  protocol_.Mode = &mode_;
}

std::string Console::text() const { return ToUtf8(text_); }

std::string Emulation::consoleText() const { return state_->console.text(); }

}  // namespace uefi
