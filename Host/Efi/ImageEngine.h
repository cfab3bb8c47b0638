// The image engine: runs the drivers' real PE32+ images on an emulated x86-64 CPU
// (unicorn) on the simulated board, against the same UEFI emulation and the same
// board as the host build of the same sources. The binary that ships is the binary
// that a scenario tests.
//
// One address space. The guest sees the host's own memory at identical addresses.
// An image is loaded into host memory (Efi/PeLoader.h; that address is its base,
// never the preferred one) and mapped for the CPU at the same address, as is a
// host-allocated guest stack. Any other guest data access to an address the CPU
// has not mapped yet maps the host page there, at the same address, on first touch
// (read-only when the host page is): the system table, the service tables, pool
// blocks, events, protocol interfaces, variable and section buffers are the
// emulation's own host objects, handed to guest code exactly as they are handed to
// a host-built driver. A pointer therefore means the same to both sides and no
// service call needs its arguments copied or translated; the services the guest
// calls are the very functions a host-built driver calls. An address the host has
// not mapped, and any address below kLowestSharedAddress, stays unmapped, so a NULL
// or wild pointer faults. That is the point of the comparison between the engines:
// both run driver code against the same host objects, and differ only in the code
// that runs, the compiled sources or the shipped image.
//
// Calls into the host. A guest call to a host function (a service thunk, a
// protocol member: EFIAPI, the Microsoft x64 convention, in both builds) fetches
// from an address that lies in the host's program or libraries. The engine maps a
// guest-only page there filled with int3 (never the host code itself); the trap
// hook performs the call natively with RCX, RDX, R8, R9 and twelve more arguments
// from the guest stack at RSP+0x28 (enough for every service and variadic protocol
// member the drivers use; a callee ignores what it does not take), puts the result
// in RAX and completes the guest's call as its `ret` would.
//
// Calls into an image. The dispatcher's entry-point call and the emulation's
// notify calls reach image code through uefi::ForeignCode (CallDriverFunction),
// which the engine implements for every address inside a loaded image: RCX, RDX,
// R8, R9, a 32-byte shadow space, arguments beyond four above it on the stack, RSP
// 16-byte aligned before the return address is pushed. The return address is a
// guest-only int3 page that ends the run.
//
// Nesting. A host service called from image code may call image code again (a
// signalled event whose notify function is in an image). unicorn (2.0.1 and
// later) runs such a nested emulation from inside a hook; the engine saves the
// CPU context around it and starts its frame below the outer one on the same
// stack.
//
// Ports and MMIO. `in`/`out` go to the board's port bus, and the PCI Express
// window (0xE0000000, 256 MiB) and the PCH sideband window (0xFD000000, 16 MiB) to
// its MMIO bus, through the host build's IoLib functions (Host/Board/HostIoLib.cpp),
// so both engines leave the same trace records.
//
// Dead loop. The image's CpuDeadLoop (a `pause` and a jump back to it, or a jump to
// itself) is found in the image's code when it is loaded; reaching it (after a
// halt or a reset request) stops the run there. The innermost run that reaches it
// unwinds every nested run and the host services between them, and the outermost
// hands over to the dispatcher's own dead-loop path, which records Stop::Halted or
// Stop::Reset exactly as it does for a host-built driver.
//
// Faults. A guest fault (an unmapped or protected access, an invalid instruction,
// an interrupt) ends the run with GuestFault naming the image, the instruction
// address and the access; an exception thrown by a host service called from image
// code ends the run and is passed on unchanged.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Efi/PeLoader.h"
#include "Uefi/UefiEmulation.h"

struct uc_struct;
struct uc_context;

namespace efi {

// Image code faulted, or stopped anywhere but where it should.
class GuestFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Host addresses below this are never shared with guest code, so a NULL pointer
// (and a small offset from one) faults.
inline constexpr uint64_t kLowestSharedAddress = 0x10000;

// The board's MMIO windows as the CPU maps them.
inline constexpr uint64_t kPciExpressWindow = 0xE0000000;
inline constexpr uint64_t kPciExpressWindowSize = 0x10000000;
inline constexpr uint64_t kSidebandWindow = 0xFD000000;
inline constexpr uint64_t kSidebandWindowSize = 0x01000000;

class ImageEngine final : public uefi::ForeignCode {
 public:
  // Where the dead loop hands over once no image code runs any more: the
  // dispatcher's own dead-loop path, which never returns here.
  using DeadLoopHandler = void (*)();
  explicit ImageEngine(DeadLoopHandler deadLoop);
  ~ImageEngine() override;
  ImageEngine(const ImageEngine &) = delete;
  ImageEngine &operator=(const ImageEngine &) = delete;

  // Loads an image (LoadedImage::Load, which throws ImageLoadError) and maps it for
  // the CPU. It stays loaded as long as the engine.
  const LoadedImage &load(const std::string &name, std::span<const uint8_t> file);
  // The same for a file, named by its file name ("EcUpdateDxe.efi"); a file that
  // cannot be read throws ImageLoadError.
  const LoadedImage &loadFile(const std::filesystem::path &path);
  const std::vector<std::unique_ptr<LoadedImage>> &images() const { return images_; }

  bool owns(const void *function) const override;
  uint64_t call(const void *function, std::span<const uint64_t> arguments) override;

  // What the engine has done so far.
  struct Counters {
    uint64_t hostCalls = 0;    // calls from image code into host functions
    uint64_t imageCalls = 0;   // runs of image code (entry points, notify functions)
    unsigned deepestNesting = 0;
    uint64_t portAccesses = 0;
    uint64_t mmioAccesses = 0;
    uint64_t sharedPages = 0;  // host data pages mapped for the guest
    uint64_t trapPages = 0;    // int3 pages standing in for host code
  };
  const Counters &counters() const { return counters_; }

 private:
  struct Hooks;  // the CPU emulator's callbacks
  friend struct Hooks;
  struct Window {  // an MMIO window, as its callbacks see it
    ImageEngine *engine = nullptr;
    uint64_t base = 0;
  };

  void release();

  uint64_t reg(int id) const;
  void setReg(int id, uint64_t value);
  void requestStop(std::string fault);
  void requestStop(std::exception_ptr pending);
  void callHost(uint64_t function);
  bool shareHostPages(uint64_t address, int size, bool write);
  bool mapTrapPage(uint64_t address);
  std::string describe(uint64_t address) const;
  void watchDeadLoops(const LoadedImage &image);

  DeadLoopHandler deadLoop_;
  uc_struct *uc_ = nullptr;
  std::vector<std::unique_ptr<LoadedImage>> images_;
  uint64_t stackBase_ = 0;
  uint64_t stackSize_ = 0;
  uint64_t returnPage_ = 0;  // host page of int3, the return address of every run
  Window windows_[2];
  std::set<uint64_t> sharedPages_;
  std::set<uint64_t> trapPages_;
  std::vector<uc_context *> savedContexts_;  // one per nesting level in use
  unsigned depth_ = 0;
  // The state of the innermost run, set by the hooks.
  bool returned_ = false;
  bool deadLoopReached_ = false;
  bool stopping_ = false;
  std::string fault_;
  std::exception_ptr pending_;
  Counters counters_;
};

}  // namespace efi
