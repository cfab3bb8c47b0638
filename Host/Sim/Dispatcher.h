// The dispatcher: plays the part of the DXE core for the host build. It loads a
// fresh copy of a driver's host image for every boot (so no module state survives
// from one boot to the next), runs its entry point against the emulated services
// and the simulated board, and then drives the boot's later events.
#pragma once

#include <Uefi.h>

#include <memory>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Uefi/UefiEmulation.h"

namespace sim {

// Where the build put the driver host images (overridable with BOARDSIM_IMAGE_DIR).
std::string HostImagePath(const std::string &driverName);

// A driver image loaded for one boot: a private copy of the shared object, opened
// with its own symbols bound to itself. Unloaded (and its copy removed) on
// destruction.
class HostImage {
 public:
  static std::unique_ptr<HostImage> Load(const std::string &path, const std::string &entrySymbol);
  ~HostImage();
  HostImage(const HostImage &) = delete;
  HostImage &operator=(const HostImage &) = delete;
  EFI_IMAGE_ENTRY_POINT entry() const { return entry_; }

 private:
  HostImage() = default;
  void *handle_ = nullptr;
  std::string copyPath_;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
};

// The machine: what outlives a boot. Non-volatile variables survive a reboot; the
// board's chips return to their power-on state.
struct Machine {
  board::Board board;
  uefi::VariableStore variables;

  void reboot() {
    board.powerOn();
    variables.reboot();
  }
};

// How a piece of driver code ended.
enum class Stop { Returned, Halted };

// One boot of a machine: the emulated services and the images loaded in it. The
// board is the active board while the Boot exists.
class Boot {
 public:
  explicit Boot(Machine &machine);
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  uefi::Emulation &uefi() { return *uefi_; }
  Machine &machine() { return machine_; }

  // Loads a fresh copy of FanControlDxe and runs its entry point.
  EFI_STATUS startFanControlDxe();

  // Events of the boot, in the order the firmware produces them.
  EFI_STATUS installSetupNotify();
  void signalEndOfDxe();
  void signalReadyToBoot();

  // Whether the last driver code run by this Boot returned or entered its dead loop.
  Stop lastStop() const { return lastStop_; }

 private:
  template <typename F>
  void runGuarded(F &&body);

  Machine &machine_;
  std::unique_ptr<uefi::Emulation> uefi_;
  std::vector<std::unique_ptr<HostImage>> images_;
  Stop lastStop_ = Stop::Returned;
};

}  // namespace sim
