// An emulation of the UEFI boot and runtime services that the drivers call, with
// the behaviour the UEFI Specification and the PI Specification give them: events
// with TPLs and event groups, protocol installation with registration notifies,
// handles, pool memory with accounting and injectable failures, Stall advancing
// simulated time, and variables with UEFI semantics in a store that outlives a
// boot.
//
// Service functions are EFIAPI thunks in the tables of the system table; they reach
// the one active Emulation (there is at most one at a time). ServiceList.def lists
// every table slot and how each provided service is counted, failed and traced.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace board {
class Trace;
}

namespace uefi {

class Console;

std::string GuidToString(const EFI_GUID &guid);  // "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
std::optional<EFI_GUID> GuidFromString(std::string_view text);
std::string StatusName(EFI_STATUS status);       // "EFI_SUCCESS", "EFI_NOT_FOUND", ...
std::string ToUtf8(std::u16string_view text);     // UCS-2 to UTF-8 (for names)
std::u16string ToUcs2(std::string_view text);

// The event groups that the EVT_SIGNAL_EXIT_BOOT_SERVICES and
// EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE event types stand for (UEFI Specification,
// CreateEventEx).
inline constexpr EFI_GUID kExitBootServicesEventGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
inline constexpr EFI_GUID kVirtualAddressChangeEventGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

struct Variable {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

// The platform's variable store. Non-volatile variables survive reboot(); the others
// do not. put/find/erase act directly (for tests and scenarios); get/set follow the
// UEFI GetVariable/SetVariable rules.
class VariableStore {
 public:
  void put(std::u16string_view name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  const Variable *find(std::u16string_view name, const EFI_GUID &guid) const;
  bool erase(std::u16string_view name, const EFI_GUID &guid);
  struct Entry {
    std::u16string name;
    EFI_GUID guid;
    Variable variable;
  };
  std::vector<Entry> list() const;  // sorted by GUID text, then name
  void reboot();                    // drops the volatile variables

  // Attribute bits this store does not emulate (authenticated writes, hardware
  // error records) make set() return EFI_UNSUPPORTED; bits the UEFI Specification
  // does not define make it return EFI_INVALID_PARAMETER.
  EFI_STATUS get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize, void *data) const;
  EFI_STATUS set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize, const void *data);

 private:
  struct Key {
    std::u16string name;
    EFI_GUID guid;
    bool operator<(const Key &other) const;
  };
  std::map<Key, Variable> vars_;
};

// Driver code that this program cannot call directly: a firmware image executed by
// a CPU emulator (Efi/ImageEngine.h). Whoever runs such code registers it with the
// emulation; every call of a function a driver handed over (an entry point, an
// event's notify function) goes through CallDriverFunction, which hands it to the
// runner when the runner owns the address and calls it natively otherwise. This is
// the one place where the emulation and the dispatcher call into driver code.
class ForeignCode {
 public:
  virtual ~ForeignCode() = default;
  // Whether `function` lies in code this runner executes.
  virtual bool owns(const void *function) const = 0;
  // Calls `function` with the Microsoft x64 convention (the UEFI one) and the
  // arguments as 64-bit words; returns what it left in RAX.
  virtual uint64_t call(const void *function, std::span<const uint64_t> arguments) = 0;
};

namespace detail {
template <typename T>
uint64_t ToWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uint64_t>(value);
  }
}
template <typename T>
T FromWord(uint64_t word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(word));
  } else {
    return static_cast<T>(word);
  }
}
}  // namespace detail

// Calls an EFIAPI function that driver code handed over: through `foreign` when it
// owns the address, natively otherwise (a host build's function, or the harness's
// own).
template <typename Result, typename... Parameters, typename... Arguments>
Result CallDriverFunction(ForeignCode *foreign, Result(EFIAPI *function)(Parameters...), Arguments... arguments) {
  static_assert(sizeof...(Parameters) == sizeof...(Arguments));
  if (foreign != nullptr && foreign->owns(reinterpret_cast<const void *>(function))) {
    const uint64_t words[sizeof...(Parameters) + 1] = {detail::ToWord(static_cast<Parameters>(arguments))..., 0};
    const uint64_t result =
        foreign->call(reinterpret_cast<const void *>(function), std::span(words, sizeof...(Parameters)));
    if constexpr (!std::is_void_v<Result>) {
      return detail::FromWord<Result>(result);
    } else {
      return;
    }
  }
  return function(static_cast<Parameters>(arguments)...);
}

// The services the emulation provides, in table order (ServiceList.def).
enum class Service : unsigned {
#define PROVIDED(table, name, faults, record) name,
#include "ServiceList.def"
  Count
};
const char *ServiceName(Service service);

class Emulation {
 public:
  // The emulation becomes the active one; `trace` (optional) receives a service
  // record for each call whose place among the port accesses matters.
  // Constructing a second one while another is active throws std::logic_error.
  explicit Emulation(VariableStore &variables, board::Trace *trace = nullptr);
  ~Emulation();
  Emulation(const Emulation &) = delete;
  Emulation &operator=(const Emulation &) = delete;

  EFI_SYSTEM_TABLE *systemTable() { return &systemTable_; }
  EFI_HANDLE createImageHandle();  // a valid handle without protocols yet
  VariableStore &variables() { return variables_; }

  // What the firmware core does, driven by the dispatcher and tests. These are
  // not service calls: not counted, never failed by failService().
  // installProtocol: InstallProtocolInterface with EFI_NATIVE_INTERFACE (a new
  // handle when `handle` is null or *handle is null). Handle searches list only
  // handles that carry a protocol.
  EFI_STATUS installProtocol(const EFI_GUID &protocol, void *interface, EFI_HANDLE *handle = nullptr);
  // Signals every open event of the group; notifies above the current TPL run
  // before it returns (all of them when called at TPL_APPLICATION).
  void signalEventGroup(const EFI_GUID &group);
  EFI_TPL tpl() const { return tpl_; }
  // Same as the RaiseTPL/RestoreTPL services.
  EFI_TPL raiseTpl(EFI_TPL newTpl);
  void restoreTpl(EFI_TPL oldTpl);
  // Adds the entry to the system table's configuration table, replaces the table
  // of an existing entry with the same GUID, or removes it when `table` is null.
  void setConfigurationTable(const EFI_GUID &guid, void *table);

  // Inspection.
  struct EventInfo {
    EFI_EVENT handle;
    uint32_t type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY notify;
    const void *context;
    std::optional<EFI_GUID> group;
    bool closed;
    uint64_t notifyRuns;
  };
  std::vector<EventInfo> events() const;  // every event ever created, closed ones too
  size_t openEventCount() const;
  size_t protocolNotifyCount() const;  // registrations whose event is still open
  uint64_t callCount(Service service) const;
  uint64_t microseconds() const { return microseconds_; }
  struct PoolStats {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t failedAllocations = 0;
    uint64_t bytesInUse = 0;
    uint64_t peakBytes = 0;
  };
  // allocations/frees count blocks (LocateHandleBuffer's buffers included);
  // failedAllocations counts AllocatePool calls that returned an error. Fresh
  // blocks are filled with 0xAF, as pool memory is not cleared.
  PoolStats pool() const;
  std::string consoleText() const;  // everything written to ConOut/StdErr, as UTF-8
  // The console behind ConOut and StdErr (Uefi/Console.h): its modes, screen, call
  // log and injected failures. Configure it before driver code runs.
  Console &console();
  // A boot without a console: ConOut and StdErr, and their handles, become null in
  // the system table. The console object stays for inspection; nothing reaches it.
  void removeConsole();
  // Calls the real core would reject with an assertion (RaiseTPL to a lower TPL,
  // RestoreTPL to a higher one, a notify returning at another TPL ...). The
  // emulation ignores such a call's effect and records it here.
  const std::vector<std::string> &usageErrors() const;
  // Names of the services called that the emulation answers with EFI_UNSUPPORTED.
  const std::vector<std::string> &unsupportedCalls() const;

  // ConvertPointer: each call the service carried out (an injected failure is not
  // one), in order, with the pointer as it was passed in and the result.
  struct ConvertPointerCall {
    UINTN debugDisposition = 0;
    void **address = nullptr;  // where the caller keeps the pointer (null: none given)
    void *value = nullptr;     // the pointer before the call (null when address is)
    EFI_STATUS status = EFI_SUCCESS;
    bool operator==(const ConvertPointerCall &) const = default;
  };
  const std::vector<ConvertPointerCall> &convertPointerCalls() const;
  // The virtual map that ConvertPointer applies: every non-null pointer it converts
  // moves by `offset` (modulo 2^64), as if all memory had been mapped that far
  // away. 0, the default, is the boot-time map, where virtual addresses are the
  // physical ones.
  void setVirtualAddressOffset(uint64_t offset);

  // The runner of driver code that is not native (null: all driver code is).
  void setForeignCode(ForeignCode *code) { foreignCode_ = code; }
  ForeignCode *foreignCode() const { return foreignCode_; }

  // Fault injection: the call `afterCalls` calls from now (0: the next one) of the
  // service fails once with `status`, changing nothing. Several may be pending.
  // Services without a status (RaiseTPL, RestoreTPL, CopyMem, SetMem) cannot fail:
  // std::invalid_argument.
  void failService(Service service, EFI_STATUS status, uint64_t afterCalls = 0);

  struct Impl;  // the service implementations and the core's operations (EmulationInternals.h)

 private:
  friend struct Impl;
  struct State;
  VariableStore &variables_;
  board::Trace *trace_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_TPL tpl_ = TPL_APPLICATION;
  uint64_t microseconds_ = 0;
  ForeignCode *foreignCode_ = nullptr;
  std::unique_ptr<State> state_;
};

// The emulation the service thunks talk to (null when none is active).
Emulation *ActiveEmulation();

}  // namespace uefi
