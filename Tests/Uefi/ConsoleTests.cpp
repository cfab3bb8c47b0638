// The emulated console, driven through the system table's ConOut the way a driver
// shows a warning: text modes, the mode in force, cursor, attribute and the screen
// that OutputString writes into.
#include <Uefi/Console.h>
#include <Uefi/UefiEmulation.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using uefi::Console;

constexpr UINTN kUntouched = 0x5A;

class ConsoleTest : public ::testing::Test {
 protected:
  struct Query {
    EFI_STATUS status;
    UINTN columns;
    UINTN rows;
    bool operator==(const Query &) const = default;
  };
  Query QueryMode(UINTN mode) {
    Query query{EFI_ABORTED, kUntouched, kUntouched};
    query.status = out->QueryMode(out, mode, &query.columns, &query.rows);
    return query;
  }
  std::pair<INT32, INT32> Cursor() const { return {out->Mode->CursorColumn, out->Mode->CursorRow}; }

  uefi::VariableStore store;
  uefi::Emulation emu{store};
  Console &console = emu.console();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = emu.systemTable()->ConOut;
};

TEST_F(ConsoleTest, StartsWithOne80By25ModeInForce) {
  ASSERT_EQ(out, console.protocol());
  EXPECT_EQ(emu.systemTable()->StdErr, out);
  EXPECT_EQ(out->Mode->MaxMode, 1);
  EXPECT_EQ(out->Mode->Mode, 0);
  EXPECT_EQ(out->Mode->Attribute, 0x07);
  EXPECT_EQ(out->Mode->CursorVisible, TRUE);
  EXPECT_EQ(QueryMode(0), (Query{EFI_SUCCESS, 80, 25}));
  EXPECT_EQ(QueryMode(1), (Query{EFI_UNSUPPORTED, kUntouched, kUntouched}));
}

// A console without 80x50 (mode 1 answers EFI_UNSUPPORTED), with 100x31 as mode 2
// and a mode 3 the device fails to report.
TEST_F(ConsoleTest, QueryModeAndSetModeFollowTheModeList) {
  console.setModes({{80, 25}, {0, 0, EFI_UNSUPPORTED}, {100, 31}, {132, 43, EFI_DEVICE_ERROR}});
  ASSERT_EQ(out->Mode->MaxMode, 4);

  EXPECT_EQ(QueryMode(0), (Query{EFI_SUCCESS, 80, 25}));
  EXPECT_EQ(QueryMode(1), (Query{EFI_UNSUPPORTED, kUntouched, kUntouched}));
  EXPECT_EQ(QueryMode(2), (Query{EFI_SUCCESS, 100, 31}));
  EXPECT_EQ(QueryMode(3), (Query{EFI_DEVICE_ERROR, kUntouched, kUntouched}));
  EXPECT_EQ(QueryMode(4), (Query{EFI_UNSUPPORTED, kUntouched, kUntouched}));

  // Text on the 80x25 screen, then 100x31: a blank screen of the new size with the
  // cursor at (0, 0).
  ASSERT_EQ(out->SetCursorPosition(out, 5, 3), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"old"), EFI_SUCCESS);
  EXPECT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Mode, 2);
  EXPECT_EQ(console.columns(), 100u);
  EXPECT_EQ(console.rows(), 31u);
  EXPECT_EQ(console.row(3), "");
  EXPECT_EQ(Cursor(), std::make_pair(0, 0));

  // Modes it cannot set leave mode, screen and cursor as they are.
  ASSERT_EQ(out->OutputString(out, u"new"), EFI_SUCCESS);
  for (UINTN mode : {1u, 3u, 4u}) {
    EXPECT_EQ(out->SetMode(out, mode), EFI_UNSUPPORTED) << "mode " << mode;
  }
  EXPECT_EQ(out->Mode->Mode, 2);
  EXPECT_EQ(console.row(0), "new");
  EXPECT_EQ(Cursor(), std::make_pair(3, 0));

  EXPECT_THROW(console.setModes({{80, 25}, {0, 0, EFI_UNSUPPORTED}}, 1), std::invalid_argument);
  EXPECT_EQ(out->Mode->MaxMode, 4) << "a refused mode list changes nothing";
}

// The warning as the update shows it: console set up, then one line on each of rows
// 0 and 1.
TEST_F(ConsoleTest, TwoLinesAtRowsZeroAndOne) {
  console.setModes({{80, 25}, {0, 0, EFI_UNSUPPORTED}, {100, 31}});
  ASSERT_EQ(out->OutputString(out, u"earlier output"), EFI_SUCCESS);

  EXPECT_EQ(out->Reset(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)), EFI_SUCCESS);
  EXPECT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(out->OutputString(out, u"BIOS is updating."), EFI_SUCCESS);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 1), EFI_SUCCESS);
  EXPECT_EQ(out->OutputString(out, u"Do not shut down or reset the system to prevent system bootup failure."),
            EFI_SUCCESS);

  EXPECT_EQ(console.row(0), "BIOS is updating.");
  EXPECT_EQ(console.row(1), "Do not shut down or reset the system to prevent system bootup failure.");
  EXPECT_EQ(console.row(2), "");
  EXPECT_EQ(Cursor(), std::make_pair(70, 1));
  EXPECT_EQ(out->Mode->CursorVisible, FALSE);
  EXPECT_EQ(console.cell(0, 0), (Console::Cell{u'B', 0x07}));

  std::vector<std::string> log;
  for (const Console::Call &call : console.calls()) {
    log.push_back(call.describe());
  }
  EXPECT_EQ(log, (std::vector<std::string>{
                     "OutputString(\"earlier output\") -> EFI_SUCCESS",
                     "Reset(0) -> EFI_SUCCESS",
                     "SetMode(2) -> EFI_SUCCESS",
                     "EnableCursor(0) -> EFI_SUCCESS",
                     "SetAttribute(7) -> EFI_SUCCESS",
                     "ClearScreen() -> EFI_SUCCESS",
                     "SetCursorPosition(0, 0) -> EFI_SUCCESS",
                     "OutputString(\"BIOS is updating.\") -> EFI_SUCCESS",
                     "SetCursorPosition(0, 1) -> EFI_SUCCESS",
                     "OutputString(\"Do not shut down or reset the system to prevent system bootup failure.\") -> "
                     "EFI_SUCCESS",
                 }));
  EXPECT_EQ(emu.consoleText(),
            "earlier outputBIOS is updating.Do not shut down or reset the system to prevent system bootup failure.");
}

TEST_F(ConsoleTest, CursorPositionMustLieOnTheScreen) {
  ASSERT_EQ(out->SetCursorPosition(out, 79, 24), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), std::make_pair(79, 24));
  EXPECT_EQ(out->SetCursorPosition(out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(Cursor(), std::make_pair(79, 24));
}

// Past the right edge the text goes on at the start of the next row; on the bottom
// row that scrolls the screen up one row. CR goes to the row's start, LF one row
// down, BS one column back.
TEST_F(ConsoleTest, TextWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  ASSERT_EQ(out->OutputString(out, u"top\r\nsecond"), EFI_SUCCESS);
  EXPECT_EQ(console.row(0), "top");
  EXPECT_EQ(console.row(1), "second");
  EXPECT_EQ(Cursor(), std::make_pair(6, 1));

  ASSERT_EQ(out->SetCursorPosition(out, 78, 24), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"ABCD"), EFI_SUCCESS);
  EXPECT_EQ(console.row(0), "second");
  EXPECT_EQ(console.row(23), std::string(78, ' ') + "AB");
  EXPECT_EQ(console.row(24), "CD");
  EXPECT_EQ(Cursor(), std::make_pair(2, 24));

  // LF on the bottom row scrolls and keeps the column.
  ASSERT_EQ(out->OutputString(out, u"\nx"), EFI_SUCCESS);
  EXPECT_EQ(console.row(23), "CD");
  EXPECT_EQ(console.row(24), "  x");

  ASSERT_EQ(out->SetCursorPosition(out, 0, 5), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"ab\rc\bX\b\b!"), EFI_SUCCESS);
  EXPECT_EQ(console.row(5), "!b");
  EXPECT_EQ(Cursor(), std::make_pair(1, 5));

  // A control character without a glyph is skipped, with a warning.
  EXPECT_EQ(out->OutputString(out, u"\tQ"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(console.row(5), "!Q");
  EXPECT_EQ(out->TestString(out, u"\tQ"), EFI_UNSUPPORTED);
  EXPECT_EQ(out->TestString(out, u"Q\r\n"), EFI_SUCCESS);
}

TEST_F(ConsoleTest, AttributeColoursTheTextAndTheCleanedScreen) {
  const UINTN yellowOnBlue = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
  ASSERT_EQ(out->SetAttribute(out, yellowOnBlue), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"Hi"), EFI_SUCCESS);
  EXPECT_EQ(console.cell(0, 0), (Console::Cell{u'H', 0x1E}));
  EXPECT_EQ(console.cell(2, 0), (Console::Cell{u' ', 0x07})) << "blank since the console started";

  EXPECT_EQ(out->SetAttribute(out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(out->Mode->Attribute, 0x1E);

  ASSERT_EQ(out->SetCursorPosition(out, 10, 10), EFI_SUCCESS);
  EXPECT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(console.row(0), "");
  EXPECT_EQ(console.cell(0, 0), (Console::Cell{u' ', 0x1E}));
  EXPECT_EQ(console.cell(79, 24), (Console::Cell{u' ', 0x1E}));
  EXPECT_EQ(Cursor(), std::make_pair(0, 0));

  // Reset blanks to the black background and keeps the foreground.
  ASSERT_EQ(out->OutputString(out, u"Hi"), EFI_SUCCESS);
  EXPECT_EQ(out->Reset(out, TRUE), EFI_SUCCESS);
  EXPECT_EQ(console.cell(0, 0), (Console::Cell{u' ', 0x0E}));
  EXPECT_EQ(Cursor(), std::make_pair(0, 0));
}

TEST_F(ConsoleTest, InjectedFailureChangesNothingAndIsLogged) {
  console.setModes({{80, 25}, {100, 31}});
  console.failCalls(Console::Member::SetMode, EFI_DEVICE_ERROR);
  EXPECT_EQ(out->SetMode(out, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(out->Mode->Mode, 0);
  EXPECT_EQ(console.columns(), 80u);
  console.failCalls(Console::Member::SetMode, EFI_SUCCESS);
  EXPECT_EQ(out->SetMode(out, 1), EFI_SUCCESS);
  EXPECT_EQ(console.columns(), 100u);
  ASSERT_EQ(console.calls().size(), 2u);
  EXPECT_EQ(console.calls()[0].describe(), "SetMode(1) -> EFI_DEVICE_ERROR");
}

}  // namespace
