#include "Sim/Dispatcher.h"

#include <Guid/EventGroup.h>
#include <Library/IoLib.h>
#include <Protocol/SetupNotify.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Uefi/EmulationInternals.h"

#ifndef BOARDSIM_IMAGE_DIR
#error "BOARDSIM_IMAGE_DIR must name the folder of the driver host images"
#endif
#ifndef BOARDSIM_EFI_IMAGE_DIR
#error "BOARDSIM_EFI_IMAGE_DIR must name the folder of the PE32+ driver images"
#endif

namespace {

// Where CpuDeadLoop goes back to: the innermost guarded call of driver code.
std::jmp_buf *gDeadLoopTarget = nullptr;

// Driver host images resolve the hardware seam from the program that loads them;
// referencing it here keeps it linked into every such program.
__attribute__((used)) void *const gHostIoLibExports[] = {
    reinterpret_cast<void *>(&IoRead8),     reinterpret_cast<void *>(&IoWrite8),
    reinterpret_cast<void *>(&IoRead16),    reinterpret_cast<void *>(&IoWrite16),
    reinterpret_cast<void *>(&MmioRead16),  reinterpret_cast<void *>(&MmioWrite16),
    reinterpret_cast<void *>(&MmioRead32),  reinterpret_cast<void *>(&MmioWrite32),
    reinterpret_cast<void *>(&CpuDeadLoop),
};

}  // namespace

// The host's dead loop: control goes straight back to the dispatcher, which records
// that the driver stopped there. Nothing after it runs.
void CpuDeadLoop() {
  if (gDeadLoopTarget == nullptr) {
    std::fprintf(stderr, "CpuDeadLoop outside of driver code run by the dispatcher\n");
    std::abort();
  }
  std::longjmp(*gDeadLoopTarget, 1);
}

namespace sim {

const char *EngineName(Engine engine) { return engine == Engine::Efi ? "efi" : "host"; }

std::optional<Engine> EngineFromName(std::string_view name) {
  for (Engine engine : {Engine::Host, Engine::Efi}) {
    if (name == EngineName(engine)) {
      return engine;
    }
  }
  return std::nullopt;
}

std::string HostImagePath(const std::string &driverName) {
  const char *dir = std::getenv("BOARDSIM_IMAGE_DIR");
  return std::string(dir != nullptr ? dir : BOARDSIM_IMAGE_DIR) + "/" + driverName + ".so";
}

std::string FirmwareImagePath(const std::string &driverName) {
  const char *dir = std::getenv("BOARDSIM_EFI_IMAGE_DIR");
  return std::string(dir != nullptr ? dir : BOARDSIM_EFI_IMAGE_DIR) + "/" + driverName + ".efi";
}

std::unique_ptr<HostImage> HostImage::Load(const std::string &path, const std::string &entrySymbol) {
  namespace fs = std::filesystem;
  // A private copy guarantees a fresh load with zeroed module state, whatever the
  // dynamic loader keeps cached for an earlier copy.
  char dirTemplate[] = "/tmp/boardsim-image-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    throw std::runtime_error("cannot create a folder for the driver image copy");
  }
  std::unique_ptr<HostImage> image(new HostImage());
  image->copyPath_ = std::string(dirTemplate) + "/" + fs::path(path).filename().string();
  std::error_code ec;
  fs::copy_file(path, image->copyPath_, ec);
  if (ec) {
    fs::remove_all(dirTemplate);
    throw std::runtime_error("cannot read driver image " + path + ": " + ec.message());
  }
  image->handle_ = dlopen(image->copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image->handle_ == nullptr) {
    throw std::runtime_error(std::string("cannot load driver image: ") + dlerror());
  }
  image->entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(image->handle_, entrySymbol.c_str()));
  if (image->entry_ == nullptr) {
    throw std::runtime_error("driver image " + path + " exports no " + entrySymbol);
  }
  return image;
}

HostImage::~HostImage() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
  if (!copyPath_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(copyPath_).parent_path(), ec);
  }
}

// The dispatcher watches the boot's handle-buffer searches: it puts itself in the
// LocateHandleBuffer slot of the boot-services table, hands every call on to the
// emulated service unchanged and keeps each call's result, which the caller may
// drop. That is how a boot shows a search a driver made, such as the EC update's
// look-up of the firmware volumes, and what it found.
struct HandleSearchWatch {
  static inline Boot *active = nullptr;

  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                              void *searchKey, UINTN *count, EFI_HANDLE **buffer) {
    Boot *boot = active;
    const EFI_STATUS status = boot->locateHandleBuffer_(searchType, protocol, searchKey, count, buffer);
    boot->handleSearches_.push_back({searchType, protocol != nullptr ? std::optional(*protocol) : std::nullopt,
                                     status, status == EFI_SUCCESS && count != nullptr ? *count : 0});
    return status;
  }

  static void Install(Boot &boot) {
    EFI_BOOT_SERVICES &services = *boot.uefi().systemTable()->BootServices;
    boot.locateHandleBuffer_ = services.LocateHandleBuffer;
    services.LocateHandleBuffer = &LocateHandleBuffer;
    uefi::SealTableHeader(services);
    active = &boot;
  }
};

Boot::Boot(Machine &machine, const PlatformProtocols &protocols, HandOffBootMode bootMode, Engine engine)
    : machine_(machine), engine_(engine) {
  if (HandleSearchWatch::active != nullptr) {
    throw std::logic_error("another boot is running");
  }
  board::SetActiveBoard(&machine_.board);
  board::SetPowerLossStop(&CpuDeadLoop);  // a power failure stops driver code as its dead loop does
  board::Trace *trace = &machine_.board.trace;
  uefi_ = std::make_unique<uefi::Emulation>(machine_.variables, trace);
  if (engine_ == Engine::Efi) {
    // The images' dead loop ends in the same place as a host image's.
    imageEngine_ = std::make_unique<efi::ImageEngine>(&CpuDeadLoop);
    uefi_->setForeignCode(imageEngine_.get());
  }
  if (bootMode) {
    hobList_ = std::make_unique<uefi::HobList>(*bootMode);
    hobList_->install(*uefi_);
  }
  if (protocols.ecAccess) {
    ecAccess_ = std::make_unique<uefi::EcAccessProducer>(machine_.board.ec, trace);
    uefi_->installProtocol(gEcAccessProtocolGuid, ecAccess_->interface());
  }
  if (protocols.sensorReading) {
    sensorReading_ = std::make_unique<uefi::SensorReadingProducer>(trace);
    for (const auto &[id, reading] : machine_.sensorReadings) {
      sensorReading_->setReading(id, reading);
    }
    uefi_->installProtocol(gSensorReadingProtocolGuid, sensorReading_->interface());
  }
  if (protocols.boardEvent) {
    boardEvent_ = uefi::BoardEventProducer::Load(machine_.variables, trace);
    uefi_->installProtocol(gBoardEventProtocolGuid, boardEvent_->interface());
  }
  if (protocols.s3SaveState) {
    s3SaveState_ = std::make_unique<uefi::S3SaveStateProducer>(trace);
    uefi_->installProtocol(gEfiS3SaveStateProtocolGuid, s3SaveState_->interface());
  }
  HandleSearchWatch::Install(*this);  // last: a constructor that throws leaves no watch behind
}

Boot::~Boot() {
  uefi_.reset();
  imageEngine_.reset();
  images_.clear();
  HandleSearchWatch::active = nullptr;
  board::SetPowerLossStop(nullptr);
  board::SetActiveBoard(nullptr);
}

HandOffBootMode Boot::bootMode() const {
  return hobList_ != nullptr ? HandOffBootMode(hobList_->bootMode()) : std::nullopt;
}

void Boot::refuseAfterHalt(const char *what) const {
  if (halted_) {
    throw std::logic_error(std::string("cannot ") + what +
                           ": the boot stopped in a driver's dead loop or a platform reset, and nothing runs after it");
  }
}

template <typename F>
void Boot::runGuarded(F &&body) {
  const size_t resets = machine_.board.resetControl.requests().size();
  std::jmp_buf target;
  std::jmp_buf *outer = gDeadLoopTarget;
  gDeadLoopTarget = &target;
  if (setjmp(target) == 0) {
    try {
      body();
    } catch (...) {
      // Driver code that failed by an exception (an image engine's fault) leaves
      // no dead-loop target behind.
      gDeadLoopTarget = outer;
      throw;
    }
    lastStop_ = Stop::Returned;
  } else {
    // The dead loop after a reset request is where the reset takes the machine
    // down; without one, the driver halted.
    lastStop_ = machine_.board.resetControl.requests().size() > resets ? Stop::Reset : Stop::Halted;
    halted_ = true;
  }
  gDeadLoopTarget = outer;
  if (machine_.board.resetControl.requests().size() > resets) {
    halted_ = true;
  }
}

EFI_STATUS Boot::startDriver(const std::string &name) {
  const DriverImage *driver = nullptr;
  for (const DriverImage &known : kDrivers) {
    if (name == known.name) {
      driver = &known;
    }
  }
  if (driver == nullptr) {
    throw std::invalid_argument("no driver named " + name);
  }
  refuseAfterHalt(("start " + name).c_str());
  if (engine_ == Engine::Efi) {
    return startImageFile(driver->name, FirmwareImagePath(driver->name));
  }
  images_.push_back(HostImage::Load(HostImagePath(driver->name), driver->entrySymbol));
  return startEntryPoint(driver->name, images_.back()->entry());
}

EFI_STATUS Boot::startImageFile(const std::string &name, const std::string &path) {
  if (imageEngine_ == nullptr) {
    throw std::logic_error("cannot start the image " + path + ": the boot runs on the host engine");
  }
  refuseAfterHalt(("start " + name).c_str());
  const efi::LoadedImage &image = imageEngine_->loadFile(path);
  return startEntryPoint(name, reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image.entry()));
}

EFI_STATUS Boot::startEntryPoint(const std::string &name, EFI_IMAGE_ENTRY_POINT entry) {
  refuseAfterHalt(("start " + name).c_str());
  EFI_HANDLE handle = uefi_->createImageHandle();
  EFI_SYSTEM_TABLE *table = uefi_->systemTable();

  // What the board and the services hold before the entry point, to tell what it
  // added.
  board::Board &board = machine_.board;
  DriverRun run;
  run.name = name;
  run.firstAccess = board.trace.accessCount();
  for (size_t i = 0; i < run.calls.size(); ++i) {
    run.calls[i] = uefi_->callCount(static_cast<uefi::Service>(i));
  }
  const size_t searches = handleSearches_.size();
  const size_t received = board.ec.commands.received().size();
  const size_t postCodes = board.postCodes.codes().size();
  const size_t resets = board.resetControl.requests().size();
  const size_t console = uefi_->consoleText().size();
  const uint64_t microseconds = uefi_->microseconds();

  static EFI_STATUS status;  // outlives a dead-loop return to runGuarded
  status = EFI_ABORTED;
  runGuarded([&] { status = uefi::CallDriverFunction(uefi_->foreignCode(), entry, handle, table); });

  run.stop = lastStop_;
  run.status = status;
  if (run.stop != Stop::Returned) {
    run.haltPostCode = board.postCodes.shown();
  }
  run.endAccess = board.trace.accessCount();
  for (size_t i = 0; i < run.calls.size(); ++i) {
    run.calls[i] = uefi_->callCount(static_cast<uefi::Service>(i)) - run.calls[i];
  }
  run.handleSearches.assign(handleSearches_.begin() + static_cast<ptrdiff_t>(searches), handleSearches_.end());
  // The EC's log only grows while a boot runs (nothing of the boot clears it).
  const auto &log = board.ec.commands.received();
  run.ecReceived.assign(log.begin() + static_cast<ptrdiff_t>(std::min(received, log.size())), log.end());
  const auto &codes = board.postCodes.codes();
  run.postCodes.assign(codes.begin() + static_cast<ptrdiff_t>(postCodes), codes.end());
  run.console = uefi_->consoleText().substr(console);
  run.stallMicroseconds = uefi_->microseconds() - microseconds;
  // The events the entry point created are its driver's.
  eventCreators_.resize(uefi_->events().size(), name);
  const auto &requests = board.resetControl.requests();
  run.resetRequests.assign(requests.begin() + static_cast<ptrdiff_t>(std::min(resets, requests.size())), requests.end());
  runs_.push_back(std::move(run));
  return status;
}

// Runs one event of the boot and records it: the accesses and stall time of the
// notify functions it ran, and their drivers (an event created outside any entry
// point has none).
template <typename F>
void Boot::runEvent(const char *name, F &&body) {
  EventRun run;
  run.name = name;
  std::vector<uint64_t> notifyRuns;
  for (const uefi::Emulation::EventInfo &event : uefi_->events()) {
    notifyRuns.push_back(event.notifyRuns);
  }
  run.firstAccess = machine_.board.trace.accessCount();
  const uint64_t microseconds = uefi_->microseconds();
  const uint64_t stalls = uefi_->callCount(uefi::Service::Stall);

  runGuarded(std::forward<F>(body));

  run.stop = lastStop_;
  run.endAccess = machine_.board.trace.accessCount();
  run.stallMicroseconds = uefi_->microseconds() - microseconds;
  run.stalls = uefi_->callCount(uefi::Service::Stall) - stalls;
  const std::vector<uefi::Emulation::EventInfo> events = uefi_->events();
  for (const sim::DriverRun &driver : runs_) {
    for (size_t i = 0; i < notifyRuns.size() && i < eventCreators_.size(); ++i) {
      if (events[i].notifyRuns != notifyRuns[i] && eventCreators_[i] == driver.name &&
          std::find(run.drivers.begin(), run.drivers.end(), driver.name) == run.drivers.end()) {
        run.drivers.push_back(driver.name);
      }
    }
  }
  // Events a notify function created belong to its driver.
  eventCreators_.resize(events.size(), run.drivers.size() == 1 ? run.drivers[0] : std::string());
  eventRuns_.push_back(std::move(run));
}

EFI_STATUS Boot::installSetupNotify() {
  refuseAfterHalt("install the setup component's protocol");
  // The setup component publishes the protocol with an empty interface: only its
  // installation is observed.
  static int setupNotifyInterface;
  static EFI_STATUS status;
  status = EFI_ABORTED;
  runEvent("setup notify", [&] { status = uefi_->installProtocol(gSetupNotifyProtocolGuid, &setupNotifyInterface); });
  return status;
}

void Boot::signalEndOfDxe() {
  refuseAfterHalt("signal the end of DXE");
  runEvent("end of DXE", [&] { uefi_->signalEventGroup(gEfiEndOfDxeEventGroupGuid); });
}

void Boot::signalReadyToBoot() {
  refuseAfterHalt("signal ready to boot");
  runEvent("ready to boot", [&] { uefi_->signalEventGroup(gEfiEventReadyToBootGuid); });
}

}  // namespace sim
