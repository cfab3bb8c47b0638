// The dispatcher: plays the part of the DXE core. It loads a fresh copy of each
// driver for every boot (so no module state survives from one boot to the next),
// runs its entry point against the emulated services and the simulated board, and
// then drives the boot's later events. A boot runs its drivers on one of two
// engines: the host build of the driver sources (a shared object per driver), or
// the real PE32+ images on an emulated CPU (Efi/ImageEngine.h). Both meet the same
// services and the same board, and must leave the same trace.
#pragma once

#include <Uefi.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Board/Board.h"
#include "Efi/ImageEngine.h"
#include "Uefi/HobList.h"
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
    {"EcUpdateDxe", "EcUpdateEntryPoint"},
};

// How a boot runs its drivers.
enum class Engine {
  Host,  // the driver sources built for this machine, loaded as shared objects
  Efi,   // the PE32+ images of the firmware build, on the image engine's CPU
};
const char *EngineName(Engine engine);  // "host", "efi"
std::optional<Engine> EngineFromName(std::string_view name);

// Where the build put the driver host images (overridable with BOARDSIM_IMAGE_DIR).
std::string HostImagePath(const std::string &driverName);
// Where the build put the PE32+ images (overridable with BOARDSIM_EFI_IMAGE_DIR).
std::string FirmwareImagePath(const std::string &driverName);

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
enum class Stop {
  Returned,
  Halted,  // entered its dead loop with no platform reset requested
  Reset,   // entered its dead loop after requesting a platform reset (port 0xCF9)
};

// One LocateHandleBuffer call as the driver that made it saw it.
struct HandleSearch {
  EFI_LOCATE_SEARCH_TYPE searchType;
  std::optional<EFI_GUID> protocol;  // none: the caller passed no GUID
  EFI_STATUS status;
  uint64_t handles;  // how many the call handed back (0 unless it succeeded)
};

// What one driver's entry point did, as the dispatcher saw it from outside the
// image: how it ended, and what happened on the board and in the services while it
// ran.
struct DriverRun {
  std::string name;
  Stop stop = Stop::Returned;
  EFI_STATUS status = EFI_SUCCESS;  // when it returned (EFI_ABORTED after a halt or reset)
  // When it halted or reset: the code the POST display on port 0x80 showed then
  // (none: no code had been written since power-on).
  std::optional<uint32_t> haltPostCode;
  // The platform resets it started through port 0xCF9, in order.
  std::vector<board::ResetControl::Request> resetRequests;
  // Its port and MMIO accesses carry the sequence numbers firstAccess to
  // endAccess - 1 of the board's trace (equal: it made none).
  uint64_t firstAccess = 0;
  uint64_t endAccess = 0;
  // Its service calls, by service (indexed by uefi::Service).
  std::array<uint64_t, static_cast<size_t>(uefi::Service::Count)> calls{};
  std::vector<HandleSearch> handleSearches;          // in call order
  std::vector<board::EcCommands::Received> ecReceived;  // what the EC took from its host ports
  std::vector<board::PostCodePort::Code> postCodes;   // written to port 0x80
  std::string console;                                // written to the console
  uint64_t stallMicroseconds = 0;                     // simulated time its Stall calls took

  uint64_t callCount(uefi::Service service) const { return calls[static_cast<size_t>(service)]; }
  uint64_t accesses() const { return endAccess - firstAccess; }
};

// One of the boot's events as the dispatcher produced it, and what the notify
// functions it ran did, seen from outside the images like a DriverRun. A notify
// function belongs to the driver whose entry point created its event.
struct EventRun {
  std::string name;                  // "setup notify", "end of DXE", "ready to boot"
  std::vector<std::string> drivers;  // whose notify functions ran, in the order the drivers started
  Stop stop = Stop::Returned;
  uint64_t firstAccess = 0;  // accesses firstAccess to endAccess - 1 of the trace
  uint64_t endAccess = 0;
  uint64_t stalls = 0;  // Stall calls
  uint64_t stallMicroseconds = 0;

  uint64_t accesses() const { return endAccess - firstAccess; }
};

// The boot mode a boot publishes in its HOB list; no value: the boot has no HOB
// list at all.
using HandOffBootMode = std::optional<EFI_BOOT_MODE>;

// One boot of a machine: the emulated services and the images loaded in it. The
// board is the active board while the Boot exists.
//
// The boot publishes its HOB list (a PHIT HOB with `bootMode`) in the configuration
// table before any driver loads, unless `bootMode` is empty.
//
// A halt ends the boot: on the board, a driver that enters its dead loop in its
// entry point never gives control back to the DXE dispatcher, so nothing of the
// boot runs after it. A platform reset ends it as well: the driver that writes the
// reset to port 0xCF9 spins in its dead loop until the reset takes the machine
// down, and the run is recorded as Stop::Reset. (Driver code that returns after
// requesting a reset instead is recorded as returned, with its request; the reset
// ends the boot all the same.) Once a piece of driver code has halted or requested
// a reset, startDriver and the boot's events throw std::logic_error instead of
// running anything. The board is left as the reset found it, for inspection.
// A power failure (board::Board::losePower) stops driver code at the access during
// which the power went, as its dead loop would: the run is recorded as a halt (no
// reset was requested), and the board, no longer powered, tells the two apart.
class Boot {
 public:
  explicit Boot(Machine &machine, const PlatformProtocols &protocols = {},
                HandOffBootMode bootMode = BOOT_WITH_FULL_CONFIGURATION, Engine engine = Engine::Host);
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  uefi::Emulation &uefi() { return *uefi_; }
  Machine &machine() { return machine_; }
  Engine engine() const { return engine_; }
  // The image engine of an Efi boot (null on the host engine): the images it
  // loaded, where they sit, what it counted.
  efi::ImageEngine *imageEngine() { return imageEngine_.get(); }
  HandOffBootMode bootMode() const;

  // The platform's protocol producers (null when the boot has no such protocol).
  uefi::EcAccessProducer *ecAccess() { return ecAccess_.get(); }
  uefi::SensorReadingProducer *sensorReading() { return sensorReading_.get(); }
  uefi::BoardEventProducer *boardEvent() { return boardEvent_.get(); }
  uefi::S3SaveStateProducer *s3SaveState() { return s3SaveState_.get(); }

  // Loads a fresh copy of a driver of the project (see kDrivers) on the boot's
  // engine and runs its entry point. An unknown name throws std::invalid_argument;
  // an image that cannot be loaded, std::runtime_error. Its status (EFI_ABORTED
  // when it halted); runs() has the whole record.
  EFI_STATUS startDriver(const std::string &name);
  // The same for any PE32+ image file on an Efi boot (a test's image), recorded
  // under `name`; a host boot throws std::logic_error.
  EFI_STATUS startImageFile(const std::string &name, const std::string &path);
  // The same for an entry point already in the program (a test's stand-in for a
  // driver), recorded under `name`.
  EFI_STATUS startEntryPoint(const std::string &name, EFI_IMAGE_ENTRY_POINT entry);
  const std::vector<DriverRun> &runs() const { return runs_; }
  // The events produced so far (installSetupNotify, signalEndOfDxe,
  // signalReadyToBoot), in order.
  const std::vector<EventRun> &eventRuns() const { return eventRuns_; }

  // Events of the boot, in the order the firmware produces them.
  EFI_STATUS installSetupNotify();
  void signalEndOfDxe();
  void signalReadyToBoot();

  // Whether the last driver code run by this Boot returned or entered its dead loop
  // (and whether a reset was requested before it did).
  Stop lastStop() const { return lastStop_; }
  // Whether the boot has ended in driver code: a dead loop was entered, or a
  // platform reset requested.
  bool halted() const { return halted_; }

 private:
  template <typename F>
  void runGuarded(F &&body);
  template <typename F>
  void runEvent(const char *name, F &&body);
  void refuseAfterHalt(const char *what) const;
  friend struct HandleSearchWatch;

  Machine &machine_;
  Engine engine_;
  std::unique_ptr<efi::ImageEngine> imageEngine_;  // outlives uefi_, which calls into it
  std::unique_ptr<uefi::Emulation> uefi_;
  std::unique_ptr<uefi::HobList> hobList_;
  EFI_LOCATE_HANDLE_BUFFER locateHandleBuffer_ = nullptr;  // the service the watch forwards to
  std::vector<HandleSearch> handleSearches_;
  std::unique_ptr<uefi::EcAccessProducer> ecAccess_;
  std::unique_ptr<uefi::SensorReadingProducer> sensorReading_;
  std::unique_ptr<uefi::BoardEventProducer> boardEvent_;
  std::unique_ptr<uefi::S3SaveStateProducer> s3SaveState_;
  std::vector<std::unique_ptr<HostImage>> images_;
  std::vector<DriverRun> runs_;
  std::vector<EventRun> eventRuns_;
  std::vector<std::string> eventCreators_;  // the driver that created each of uefi_->events()
  Stop lastStop_ = Stop::Returned;
  bool halted_ = false;
};

}  // namespace sim
