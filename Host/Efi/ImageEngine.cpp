#include "Efi/ImageEngine.h"

#include <Library/IoLib.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "Board/Board.h"
#include "Efi/HostMemory.h"

namespace efi {

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint8_t kInt3 = 0xCC;
constexpr uint32_t kBreakpointInterrupt = 3;

// The guest stack: every run of image code, nested ones included, uses it. The top
// keeps room above the first frame, so reading a host call's stack arguments never
// leaves the stack; a nested run starts its frame this far below the outer RSP.
constexpr uint64_t kStackSize = 0x100000;
constexpr uint64_t kStackTopReserve = 0x200;
constexpr uint64_t kNestedFrameGap = 0x40;
constexpr uint64_t kStackLowLimit = 0x4000;  // a run that needs more than what is left faults

// Arguments of a native call: four in registers, this many from the guest stack.
constexpr size_t kStackArguments = 12;
constexpr uint64_t kFirstStackArgument = 0x28;  // return address, then the 32-byte shadow space
using HostFunction = uint64_t(__attribute__((ms_abi)) *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                         uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                         uint64_t, uint64_t, uint64_t, uint64_t);

// Runs stop on their own (return, dead loop, fault); this address is never reached.
constexpr uint64_t kNoEndAddress = 0xFFFFFFFFFFFFF000ULL;

// Thrown from a nested run that reached the dead loop, through the host services
// between it and the run outside it, which catches it in its trap hook and stops in
// turn; the outermost run hands over to the dispatcher.
struct DeadLoopUnwind {};

uint64_t PageOf(uint64_t address) { return address & ~(kPage - 1); }

void Check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(fmt::format("image engine: {}: {}", what, uc_strerror(err)));
  }
}

}  // namespace

// The CPU emulator's callbacks. They run inside the emulation, so nothing may
// leave them by an exception: a fault is recorded and the run is asked to stop.
struct ImageEngine::Hooks {
  static void Interrupt(uc_engine *, uint32_t number, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    if (self.stopping_) {
      return;
    }
    const uint64_t at = self.reg(UC_X86_REG_RIP) - 1;  // int3 has run
    if (number != kBreakpointInterrupt) {
      self.requestStop(fmt::format("interrupt {} raised", number));
    } else if (at == self.returnPage_) {
      self.returned_ = true;
      self.stopping_ = true;
      uc_emu_stop(self.uc_);
    } else if (self.trapPages_.contains(PageOf(at))) {
      self.callHost(at);
    } else {
      self.requestStop(fmt::format("int3 at {}", self.describe(at)));
    }
  }

  static uint32_t In(uc_engine *, uint32_t port, int size, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    ++self.counters_.portAccesses;
    try {
      switch (size) {
        case 1: return IoRead8(port);
        case 2: return IoRead16(port);
        default: return board::ActiveBoard()->io.read(static_cast<uint16_t>(port), 32);
      }
    } catch (...) {
      self.requestStop(std::current_exception());
      return 0xFFFFFFFF;
    }
  }

  static void Out(uc_engine *, uint32_t port, int size, uint32_t value, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    ++self.counters_.portAccesses;
    try {
      switch (size) {
        case 1: IoWrite8(port, static_cast<UINT8>(value)); break;
        case 2: IoWrite16(port, static_cast<UINT16>(value)); break;
        default: board::ActiveBoard()->io.write(static_cast<uint16_t>(port), 32, value); break;
      }
    } catch (...) {
      self.requestStop(std::current_exception());
    }
  }

  // One access through an MMIO window: counted and handed to the board (8-bit
  // accesses straight to its MMIO bus, which the IoLib does not cover); any other
  // size, or a failure of the board, stops the run.
  template <typename Access>
  static uint64_t MmioAccess(void *user, uint64_t offset, unsigned size, const char *what, Access &&access) {
    const auto &window = *static_cast<ImageEngine::Window *>(user);
    ImageEngine &self = *window.engine;
    const uint64_t address = window.base + offset;
    ++self.counters_.mmioAccesses;
    try {
      if (size == 1 || size == 2 || size == 4) {
        return access(address, static_cast<uint8_t>(size * 8));
      }
      self.requestStop(fmt::format("{}-byte MMIO {} at 0x{:X}", size, what, address));
    } catch (...) {
      self.requestStop(std::current_exception());
    }
    return ~uint64_t{0};
  }

  static uint64_t MmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    return MmioAccess(user, offset, size, "read", [](uint64_t address, uint8_t width) -> uint64_t {
      switch (width) {
        case 16: return MmioRead16(address);
        case 32: return MmioRead32(address);
        default: return board::ActiveBoard()->mmio.read(address, width);
      }
    });
  }

  static void MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    MmioAccess(user, offset, size, "write", [value](uint64_t address, uint8_t width) -> uint64_t {
      switch (width) {
        case 16: MmioWrite16(address, static_cast<UINT16>(value)); break;
        case 32: MmioWrite32(address, static_cast<UINT32>(value)); break;
        default: board::ActiveBoard()->mmio.write(address, width, static_cast<uint32_t>(value)); break;
      }
      return 0;
    });
  }

  static bool Unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    if (self.stopping_) {
      return false;
    }
    if (type == UC_MEM_FETCH_UNMAPPED) {
      return self.mapTrapPage(address);
    }
    return self.shareHostPages(address, size, type == UC_MEM_WRITE_UNMAPPED);
  }

  static bool Protected(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    const char *what = type == UC_MEM_WRITE_PROT ? "write" : type == UC_MEM_FETCH_PROT ? "instruction fetch" : "read";
    self.requestStop(fmt::format("{} of {} bytes at {}, which the image may not access that way", what, size,
                                 self.describe(address)));
    return false;
  }

  static bool InvalidInstruction(uc_engine *, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    self.requestStop(fmt::format("invalid instruction at {}", self.describe(self.reg(UC_X86_REG_RIP))));
    return false;
  }

  static void DeadLoop(uc_engine *, uint64_t, uint32_t, void *user) {
    auto &self = *static_cast<ImageEngine *>(user);
    if (self.stopping_) {
      return;
    }
    self.deadLoopReached_ = true;
    self.stopping_ = true;
    uc_emu_stop(self.uc_);
  }
};

ImageEngine::ImageEngine(DeadLoopHandler deadLoop) : deadLoop_(deadLoop) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "cannot start the x86-64 CPU emulator");
  try {
    // The guest stack and the return page are host memory that nothing else uses.
    void *stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
      throw std::runtime_error("image engine: no memory for the guest stack");
    }
    stackBase_ = reinterpret_cast<uint64_t>(stack);
    stackSize_ = kStackSize;
    void *page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
      throw std::runtime_error("image engine: no memory for the return page");
    }
    returnPage_ = reinterpret_cast<uint64_t>(page);
    std::memset(page, kInt3, kPage);
    Check(uc_mem_map_ptr(uc_, stackBase_, stackSize_, UC_PROT_READ | UC_PROT_WRITE, stack), "cannot map the stack");
    Check(uc_mem_map_ptr(uc_, returnPage_, kPage, UC_PROT_READ | UC_PROT_EXEC, page), "cannot map the return page");

    windows_[0] = {this, kPciExpressWindow};
    windows_[1] = {this, kSidebandWindow};
    Check(uc_mmio_map(uc_, kPciExpressWindow, kPciExpressWindowSize, &Hooks::MmioRead, &windows_[0], &Hooks::MmioWrite,
                      &windows_[0]),
          "cannot map the PCI Express window");
    Check(uc_mmio_map(uc_, kSidebandWindow, kSidebandWindowSize, &Hooks::MmioRead, &windows_[1], &Hooks::MmioWrite,
                      &windows_[1]),
          "cannot map the sideband window");

    uc_hook hook;
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&Hooks::Interrupt), this, 1, 0),
          "cannot hook interrupts");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&Hooks::In), this, 1, 0, UC_X86_INS_IN),
          "cannot hook in");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&Hooks::Out), this, 1, 0, UC_X86_INS_OUT),
          "cannot hook out");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED | UC_HOOK_MEM_FETCH_UNMAPPED,
                      reinterpret_cast<void *>(&Hooks::Unmapped), this, 1, 0),
          "cannot hook unmapped memory");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_PROT, reinterpret_cast<void *>(&Hooks::Protected), this, 1, 0),
          "cannot hook protected memory");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(&Hooks::InvalidInstruction), this, 1,
                      0),
          "cannot hook invalid instructions");
  } catch (...) {
    release();
    throw;
  }
}

ImageEngine::~ImageEngine() { release(); }

void ImageEngine::release() {
  for (uc_context *context : savedContexts_) {
    uc_context_free(context);
  }
  savedContexts_.clear();
  if (uc_ != nullptr) {
    uc_close(uc_);
    uc_ = nullptr;
  }
  images_.clear();
  if (stackBase_ != 0) {
    munmap(reinterpret_cast<void *>(stackBase_), stackSize_);
    stackBase_ = 0;
  }
  if (returnPage_ != 0) {
    munmap(reinterpret_cast<void *>(returnPage_), kPage);
    returnPage_ = 0;
  }
}

uint64_t ImageEngine::reg(int id) const {
  uint64_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void ImageEngine::setReg(int id, uint64_t value) { uc_reg_write(uc_, id, &value); }

void ImageEngine::requestStop(std::string fault) {
  if (!stopping_) {
    fault_ = std::move(fault);
  }
  stopping_ = true;
  uc_emu_stop(uc_);
}

void ImageEngine::requestStop(std::exception_ptr pending) {
  if (!stopping_) {
    pending_ = std::move(pending);
  }
  stopping_ = true;
  uc_emu_stop(uc_);
}

std::string ImageEngine::describe(uint64_t address) const {
  for (const auto &image : images_) {
    if (image->contains(address)) {
      return fmt::format("0x{:X} ({}+0x{:X})", address, image->name(), address - image->base());
    }
  }
  return fmt::format("0x{:X}", address);
}

const LoadedImage &ImageEngine::load(const std::string &name, std::span<const uint8_t> file) {
  std::unique_ptr<LoadedImage> image = LoadedImage::Load(name, file);
  // Host memory the guest saw earlier at these addresses has been freed, or the
  // image could not have been put there: its pages are stale.
  for (auto page = sharedPages_.lower_bound(image->base()); page != sharedPages_.end() && image->contains(*page);) {
    uc_mem_unmap(uc_, *page, kPage);
    page = sharedPages_.erase(page);
  }
  for (const LoadedImage::Region &region : image->regions()) {
    const uint32_t protection = UC_PROT_READ | (region.write ? UC_PROT_WRITE : 0) | (region.execute ? UC_PROT_EXEC : 0);
    Check(uc_mem_map_ptr(uc_, region.address, region.size, protection, reinterpret_cast<void *>(region.address)),
          "cannot map an image for the CPU");
  }
  watchDeadLoops(*image);
  images_.push_back(std::move(image));
  return *images_.back();
}

const LoadedImage &ImageEngine::loadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageLoadError("cannot open driver image " + path.string());
  }
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    throw ImageLoadError("cannot read driver image " + path.string());
  }
  return load(path.filename().string(), file);
}

// The dead loop as the compiler emits CpuDeadLoop: `pause` and a short jump back to
// it, or a short jump to itself. A match that is not an instruction of the image's
// code is harmless: the hook fires only where an instruction starts.
void ImageEngine::watchDeadLoops(const LoadedImage &image) {
  static constexpr uint8_t kPauseLoop[] = {0xF3, 0x90, 0xEB, 0xFC};
  static constexpr uint8_t kJumpToSelf[] = {0xEB, 0xFE};
  for (const LoadedImage::Region &region : image.regions()) {
    if (!region.execute) {
      continue;
    }
    const auto *code = reinterpret_cast<const uint8_t *>(region.address);
    for (uint64_t offset = 0; offset < region.size; ++offset) {
      size_t length = 0;
      if (offset + sizeof kPauseLoop <= region.size && std::memcmp(code + offset, kPauseLoop, sizeof kPauseLoop) == 0) {
        length = sizeof kPauseLoop;
      } else if (offset + sizeof kJumpToSelf <= region.size &&
                 std::memcmp(code + offset, kJumpToSelf, sizeof kJumpToSelf) == 0) {
        length = sizeof kJumpToSelf;
      }
      if (length != 0) {
        uc_hook hook;
        Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Hooks::DeadLoop), this,
                          region.address + offset, region.address + offset + length - 1),
              "cannot watch a dead loop");
      }
    }
  }
}

bool ImageEngine::owns(const void *function) const {
  const auto address = reinterpret_cast<uint64_t>(function);
  return std::any_of(images_.begin(), images_.end(), [&](const auto &image) { return image->contains(address); });
}

uint64_t ImageEngine::call(const void *function, std::span<const uint64_t> arguments) {
  const auto address = reinterpret_cast<uint64_t>(function);
  if (!owns(function)) {
    throw std::invalid_argument(fmt::format("image engine: 0x{:X} lies in no loaded image", address));
  }
  // A nested run keeps the outer one's CPU state to put back, and starts below its
  // stack pointer.
  const bool nested = depth_ > 0;
  uint64_t top = stackBase_ + stackSize_ - kStackTopReserve;
  if (nested) {
    if (savedContexts_.size() < depth_) {
      uc_context *context = nullptr;
      Check(uc_context_alloc(uc_, &context), "cannot keep the CPU state of a run");
      savedContexts_.push_back(context);
    }
    Check(uc_context_save(uc_, savedContexts_[depth_ - 1]), "cannot keep the CPU state of a run");
    top = reg(UC_X86_REG_RSP) - kNestedFrameGap;
  }

  // The frame: the shadow space for the four register arguments and the stack
  // arguments above it, 16-byte aligned, then the return address.
  const size_t slots = std::max<size_t>(arguments.size(), 4);
  uint64_t rsp = (top - slots * 8) & ~uint64_t{0xF};
  if (rsp < stackBase_ + kStackLowLimit) {
    throw GuestFault(fmt::format("image engine: the guest stack is exhausted ({} nested runs)", depth_));
  }
  auto *frame = reinterpret_cast<uint64_t *>(rsp);
  for (size_t i = 0; i < slots; ++i) {
    frame[i] = i < arguments.size() ? arguments[i] : 0;
  }
  rsp -= 8;
  *reinterpret_cast<uint64_t *>(rsp) = returnPage_;
  static constexpr int kArgumentRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t i = 0; i < 4; ++i) {
    setReg(kArgumentRegisters[i], i < arguments.size() ? arguments[i] : 0);
  }
  setReg(UC_X86_REG_RSP, rsp);
  setReg(UC_X86_REG_RFLAGS, 0x2);  // direction flag clear, as the convention requires

  ++depth_;
  ++counters_.imageCalls;
  counters_.deepestNesting = std::max(counters_.deepestNesting, depth_);
  const uc_err err = uc_emu_start(uc_, address, kNoEndAddress, 0, 0);
  --depth_;

  const uint64_t result = reg(UC_X86_REG_RAX);
  const uint64_t stoppedAt = reg(UC_X86_REG_RIP);
  const bool returned = std::exchange(returned_, false);
  bool deadLoop = std::exchange(deadLoopReached_, false);
  std::exception_ptr pending = std::exchange(pending_, nullptr);
  const std::string fault = std::exchange(fault_, {});
  stopping_ = false;
  if (nested) {
    uc_context_restore(uc_, savedContexts_[depth_ - 1]);
  }

  if (pending) {
    try {
      std::rethrow_exception(pending);
    } catch (const DeadLoopUnwind &) {
      deadLoop = true;  // a nested run reached the dead loop
    }
    pending = nullptr;
  }
  if (deadLoop) {
    if (nested) {
      throw DeadLoopUnwind{};
    }
    deadLoop_();
    std::abort();  // the handler never returns
  }
  if (err != UC_ERR_OK || !fault.empty()) {
    throw GuestFault(fmt::format("image code stopped at {}: {}{}", describe(stoppedAt),
                                 fault.empty() ? "" : fault + ": ", uc_strerror(err)));
  }
  if (!returned) {
    throw GuestFault(fmt::format("image code stopped at {} without returning", describe(stoppedAt)));
  }
  return result;
}

// The guest names a host function by its address only: the call goes out with the
// one signature that carries every service's arguments, whatever the function's
// own type (the sanitizer's function-type check does not apply to such a call).
__attribute__((no_sanitize("function"))) void ImageEngine::callHost(uint64_t function) {
  const uint64_t rsp = reg(UC_X86_REG_RSP);
  const uint64_t frameEnd = rsp + kFirstStackArgument + kStackArguments * 8;
  if (rsp < stackBase_ || frameEnd > stackBase_ + stackSize_) {
    requestStop(fmt::format("call of host function 0x{:X} with RSP 0x{:X} outside the guest stack", function, rsp));
    return;
  }
  const auto *stack = reinterpret_cast<const uint64_t *>(rsp);
  const uint64_t *more = stack + kFirstStackArgument / 8;
  ++counters_.hostCalls;
  uint64_t result = 0;
  try {
    result = reinterpret_cast<HostFunction>(function)(reg(UC_X86_REG_RCX), reg(UC_X86_REG_RDX), reg(UC_X86_REG_R8),
                                                      reg(UC_X86_REG_R9), more[0], more[1], more[2], more[3], more[4],
                                                      more[5], more[6], more[7], more[8], more[9], more[10], more[11]);
  } catch (...) {
    requestStop(std::current_exception());
    return;
  }
  // The guest's call completes as its `ret` would.
  setReg(UC_X86_REG_RAX, result);
  setReg(UC_X86_REG_RSP, rsp + 8);
  setReg(UC_X86_REG_RIP, stack[0]);
}

// Host data pages become guest pages at the same address on first touch.
bool ImageEngine::shareHostPages(uint64_t address, int size, bool write) {
  const uint64_t last = address + static_cast<uint64_t>(std::max(size, 1)) - 1;
  for (uint64_t page = PageOf(address); page <= PageOf(last); page += kPage) {
    if (sharedPages_.contains(page)) {
      continue;
    }
    const std::optional<HostMapping> host = page >= kLowestSharedAddress ? FindHostMapping(page) : std::nullopt;
    if (!host || !host->read || host->execute) {
      requestStop(fmt::format("{} of {} bytes at 0x{:X}, where no memory is", write ? "write" : "read", size, address));
      return false;
    }
    const uint32_t protection = UC_PROT_READ | (host->write ? UC_PROT_WRITE : 0);
    if (uc_mem_map_ptr(uc_, page, kPage, protection, reinterpret_cast<void *>(page)) != UC_ERR_OK) {
      requestStop(fmt::format("cannot share the host page at 0x{:X}", page));
      return false;
    }
    sharedPages_.insert(page);
    ++counters_.sharedPages;
  }
  return true;
}

// A fetch from the host's program or libraries is a call of a host function: the
// page gets int3 in every byte, each one a trap for the function that starts there.
bool ImageEngine::mapTrapPage(uint64_t address) {
  const uint64_t page = PageOf(address);
  const std::optional<HostMapping> host = page >= kLowestSharedAddress ? FindHostMapping(page) : std::nullopt;
  if (!host || !host->execute || host->write || !host->fileBacked) {
    requestStop(fmt::format("call or jump to 0x{:X}, where no code is", address));
    return false;
  }
  static const std::vector<uint8_t> traps(kPage, kInt3);
  if (uc_mem_map(uc_, page, kPage, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK ||
      uc_mem_write(uc_, page, traps.data(), traps.size()) != UC_ERR_OK) {
    requestStop(fmt::format("cannot map a trap page at 0x{:X}", page));
    return false;
  }
  trapPages_.insert(page);
  ++counters_.trapPages;
  return true;
}

}  // namespace efi
