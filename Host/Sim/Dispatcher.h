// The dispatcher: plays the part of the DXE core for the host build. It loads a
// fresh copy of a driver's host image for every boot (so no module state survives
// from one boot to the next), runs its entry point against the emulated services
// and the simulated board, and then drives the boot's later events.
#pragma once

#include <Uefi.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Uefi/PlatformProtocols.h"
#include "Uefi/UefiEmulation.h"

namespace sim {

// The drivers of the project: image name and entry symbol. A new driver is one row.
struct DriverImage {
  const char *name;
  const char *entrySymbol;
};
inline constexpr DriverImage kDrivers[] = {
    {"FanControlDxe", "FanControlEntryPoint"},
};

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
// board's chips return to their power-on state, except the EC, which runs from
// standby power.
struct Machine {
  board::Board board;
  uefi::VariableStore variables;
  // Readings of the sensors known to the EC, by sensor id (absent: no reading).
  std::map<uint16_t, int32_t> sensorReadings;

  void reboot() {
    board.powerOn();
    variables.reboot();
  }

  // Suspend to S3 and resume: the Super I/O and its hardware monitor lose their
  // state (they have no standby power), then the firmware's resume path replays the
  // boot script recorded during the boot. Variables and the EC keep their state.
  // Without a script (no save-state protocol in the boot) nothing is replayed.
  void resumeFromS3(const uefi::S3SaveStateProducer *script) {
    board.suspendToS3();
    if (script != nullptr) {
      script->replay(board.io);
    }
  }
};

// Which of the other firmware components' protocols a boot has. They are installed
// before any driver of this project loads.
struct PlatformProtocols {
  bool ecAccess = true;
  bool sensorReading = true;
  bool boardEvent = true;
  bool s3SaveState = true;
};

// How a piece of driver code ended.
enum class Stop { Returned, Halted };

// One boot of a machine: the emulated services and the images loaded in it. The
// board is the active board while the Boot exists.
class Boot {
 public:
  explicit Boot(Machine &machine, const PlatformProtocols &protocols = {});
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  uefi::Emulation &uefi() { return *uefi_; }
  Machine &machine() { return machine_; }

  // The platform's protocol producers (null when the boot has no such protocol).
  uefi::EcAccessProducer *ecAccess() { return ecAccess_.get(); }
  uefi::SensorReadingProducer *sensorReading() { return sensorReading_.get(); }
  uefi::BoardEventProducer *boardEvent() { return boardEvent_.get(); }
  uefi::S3SaveStateProducer *s3SaveState() { return s3SaveState_.get(); }

  // Loads a fresh copy of a driver of the project (see kDrivers) and runs its entry
  // point. An unknown name throws std::invalid_argument.
  EFI_STATUS startDriver(const std::string &name);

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
  std::unique_ptr<uefi::EcAccessProducer> ecAccess_;
  std::unique_ptr<uefi::SensorReadingProducer> sensorReading_;
  std::unique_ptr<uefi::BoardEventProducer> boardEvent_;
  std::unique_ptr<uefi::S3SaveStateProducer> s3SaveState_;
  std::vector<std::unique_ptr<HostImage>> images_;
  Stop lastStop_ = Stop::Returned;
};

}  // namespace sim
