// What the parts of the UEFI emulation share: the emulation's state, and
// Emulation::Impl, which holds the implementation of every provided service (one
// per PROVIDED row of ServiceList.def) and the firmware core's operations that more
// than one part uses. Internal to the emulation; the rest of the project uses
// UefiEmulation.h.
//
//   UefiEmulation.cpp  the emulation's lifetime, the system table, usage errors
//   ServiceTable.cpp   the service tables: thunks, fault injection, call counts
//   Events.cpp         events, TPLs and simulated time
//   Handles.cpp        handles, protocols and protocol notifies
//   Pool.cpp           pool memory and the memory services
//   VariableStore.cpp  the variable store and the variable services
//   Console.cpp        the console
//   FirmwareVolumes.cpp the firmware volume protocol of the emulated volumes
#pragma once

#include "Console.h"
#include "UefiEmulation.h"

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace uefi {

inline constexpr UINT32 kUefiRevision = (2u << 16) | 100u;  // UEFI 2.10

uint32_t Crc32(const void *data, size_t size);

// Stores the CRC32 of a table's header (HeaderSize bytes, CRC field taken as 0).
template <typename Table>
void SealTableHeader(Table &table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(&table, table.Hdr.HeaderSize);
}

struct Emulation::State {
  struct Event {
    uint32_t type = 0;
    EFI_TPL notifyTpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    const void *context = nullptr;
    std::optional<EFI_GUID> group;
    bool closed = false;
    bool signaled = false;  // signal state of events without a signal notify
    bool pending = false;   // notify queued
    uint64_t notifyRuns = 0;
  };
  struct Handle {
    std::vector<std::pair<EFI_GUID, void *>> protocols;
  };
  struct Install {
    EFI_GUID protocol;
    Handle *handle;
    void *interface;
  };
  struct Registration {
    EFI_GUID protocol;
    Event *event;
    bool dropped = false;
    std::deque<Install> fresh;  // installs not yet handed out through this key
  };
  struct Block {
    size_t size;
    EFI_MEMORY_TYPE type;
  };
  struct Injection {
    uint64_t atCall;
    EFI_STATUS status;
  };

  // Records live until the emulation ends, so a closed event's handle never comes
  // back as a new event's handle.
  std::vector<std::unique_ptr<Event>> events;
  std::unordered_map<const void *, Event *> eventByHandle;
  std::vector<Event *> pending;  // in signal order

  std::vector<std::unique_ptr<Handle>> handles;  // creation order
  std::unordered_map<const void *, Handle *> handleByPointer;
  std::vector<Install> installs;  // installation order
  std::vector<std::unique_ptr<Registration>> registrations;
  std::unordered_map<const void *, Registration *> registrationByKey;

  std::unordered_map<void *, Block> pool;
  PoolStats poolStats;
  std::vector<ConvertPointerCall> convertPointerCalls;
  uint64_t virtualAddressOffset = 0;

  std::array<uint64_t, static_cast<size_t>(Service::Count)> calls{};
  std::array<std::vector<Injection>, static_cast<size_t>(Service::Count)> injections;

  std::vector<std::string> usageErrors;
  std::vector<std::string> unsupportedCalls;

  std::u16string firmwareVendor = u"Zorv Host Emulation";
  Console console;
  std::vector<EFI_CONFIGURATION_TABLE> configurationTables;

  ~State();  // frees the blocks still allocated (Pool.cpp)
};

// The type of a service's implementation: the emulation, then the parameters of the
// table slot `Slot`, returning the slot's result.
template <typename Slot>
struct ServiceImplementation;
template <typename Result, typename... Parameters>
struct ServiceImplementation<Result(EFIAPI *)(Parameters...)> {
  using Type = Result(Emulation &, Parameters...);
};

struct Emulation::Impl {
  using Event = State::Event;
  using Handle = State::Handle;
  using Registration = State::Registration;
  using Boot = EFI_BOOT_SERVICES;
  using Runtime = EFI_RUNTIME_SERVICES;

  // The services, declared from their rows. Being the implementations, not the
  // thunks, they are not counted and never failed: the core's own operations
  // (installProtocol, raiseTpl ...) call them directly.
#define PROVIDED(table, name, faults, record) static ServiceImplementation<decltype(table::name)>::Type name;
#include "ServiceList.def"

  // ---- The emulation (UefiEmulation.cpp) ----
  // The active emulation; a call with none active is a harness bug and aborts.
  static Emulation &Active(const char *service);
  static void UsageError(Emulation &e, std::string text);
  static void SealSystemTable(Emulation &e);
  static board::Trace *TraceOf(Emulation &e) { return e.trace_; }
  static Console &ConsoleOf(Emulation &e) { return e.state_->console; }
  static PoolStats &PoolStatsOf(Emulation &e) { return e.state_->poolStats; }

  // ---- Service tables (ServiceTable.cpp) ----
  static void BuildServiceTables(Emulation &e);
  // Counts the call; returns the injected status when this call is to fail.
  static std::optional<EFI_STATUS> Enter(Emulation &e, Service service);
  static void RecordUnsupported(const char *name);

  // ---- Events and TPLs (Events.cpp) ----
  static Event *FindEvent(Emulation &e, const void *handle);
  // Runs queued notifies above the current TPL.
  static void Dispatch(Emulation &e);
  // Signals the event, or every open event of its group; the caller dispatches.
  static void Mark(Emulation &e, Event *event);
  static void MarkGroup(Emulation &e, const EFI_GUID &group);

  // ---- Handles and protocols (Handles.cpp) ----
  static Handle *NewHandle(Emulation &e);
  static Handle *FindHandle(Emulation &e, const void *pointer);
  static Registration *FindRegistration(Emulation &e, const void *key);
  // What a LocateHandle search finds.
  struct Found {
    EFI_STATUS status = EFI_SUCCESS;
    std::vector<EFI_HANDLE> handles;
    Registration *consume = nullptr;  // ByRegisterNotify: the key whose install is found
    size_t bytes() const { return handles.size() * sizeof(EFI_HANDLE); }
    // The caller got the handles: a ByRegisterNotify search hands out one install.
    void handedOut() const;
  };
  static Found Search(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey);

  // ---- Pool (Pool.cpp) ----
  // A fresh block, accounted; null when the host has no memory for it.
  static void *PoolAllocate(Emulation &e, EFI_MEMORY_TYPE type, size_t size);
};

}  // namespace uefi
