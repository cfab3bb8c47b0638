// The boot and runtime services the drivers call, emulated on the host. Every
// member of the service tables is an EFIAPI thunk that forwards to the active
// Emulation; the services the drivers do not need answer EFI_UNSUPPORTED and are
// listed in unsupportedCalls().
#include "UefiEmulation.h"

#include <Board/Board.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <unordered_map>

namespace uefi {

namespace {

Emulation *gActive = nullptr;

constexpr std::array<const char *, static_cast<size_t>(Service::Count)> kServiceNames = {
    "RaiseTPL",       "RestoreTPL",     "AllocatePool",
    "FreePool",       "CreateEvent",    "SignalEvent",
    "CloseEvent",     "InstallProtocolInterface", "HandleProtocol",
    "RegisterProtocolNotify", "LocateHandle", "LocateHandleBuffer",
    "LocateProtocol", "Stall",          "CopyMem",
    "SetMem",         "CreateEventEx",  "GetVariable",
    "SetVariable",    "ConvertPointer",
};

constexpr UINT32 kUefiRevision = (2u << 16) | 100u;  // UEFI 2.10
constexpr UINT8 kPoolFill = 0xAF;

uint32_t Crc32(const void *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; i++) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

template <typename Table>
void SealHeader(Table &table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(&table, table.Hdr.HeaderSize);
}

std::string TplText(EFI_TPL tpl) { return std::to_string(tpl); }

std::string NameText(const CHAR16 *name) {
  return name == nullptr ? std::string("NULL") : ToUtf8(std::u16string_view(name));
}

std::string HexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

const char *ServiceName(Service service) {
  const auto index = static_cast<size_t>(service);
  return index < kServiceNames.size() ? kServiceNames[index] : "?";
}

Emulation *ActiveEmulation() { return gActive; }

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

  std::array<uint64_t, static_cast<size_t>(Service::Count)> calls{};
  std::array<std::vector<Injection>, static_cast<size_t>(Service::Count)> injections;

  std::vector<std::string> usageErrors;
  std::vector<std::string> unsupportedCalls;

  std::u16string firmwareVendor = u"Zorv Host Emulation";
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conOut{};
  SIMPLE_TEXT_OUTPUT_MODE conOutMode{};
  std::u16string consoleText;
  std::vector<EFI_CONFIGURATION_TABLE> configurationTables;

  ~State() {
    for (auto &[pointer, block] : pool) {
      std::free(pointer);
    }
  }
};

struct Emulation::Impl {
  using Event = State::Event;
  using Handle = State::Handle;
  using Registration = State::Registration;

  static Emulation &Active(const char *service) {
    if (gActive == nullptr) {
      std::fprintf(stderr, "UEFI service %s called with no active emulation\n", service);
      std::abort();
    }
    return *gActive;
  }

  // Counts the call; returns the injected status when this call is to fail.
  static std::optional<EFI_STATUS> Enter(Emulation &e, Service service) {
    const auto index = static_cast<size_t>(service);
    const uint64_t call = e.state_->calls[index]++;
    auto &list = e.state_->injections[index];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->atCall == call) {
        const EFI_STATUS status = it->status;
        list.erase(it);
        return status;
      }
    }
    return std::nullopt;
  }

  static void Trace(Emulation &e, std::string text) {
    if (e.trace_ != nullptr) {
      e.trace_->service(std::move(text));
    }
  }

  static void UsageError(Emulation &e, std::string text) { e.state_->usageErrors.push_back(std::move(text)); }

  static void RecordUnsupported(const char *name) {
    if (gActive != nullptr) {
      gActive->state_->unsupportedCalls.emplace_back(name);
    }
  }

  // ---- Events and TPL ----

  static Event *FindEvent(Emulation &e, const void *handle) {
    auto it = e.state_->eventByHandle.find(handle);
    return it == e.state_->eventByHandle.end() || it->second->closed ? nullptr : it->second;
  }

  // Runs queued notifies above the current TPL: highest TPL first, in signal
  // order within a TPL, each at its own TPL. A notify that signals an event above
  // its TPL sees that one run at once (nested); others wait for this loop.
  static void Dispatch(Emulation &e) {
    auto &pending = e.state_->pending;
    for (;;) {
      size_t at = pending.size();
      for (size_t i = 0; i < pending.size(); i++) {
        if (pending[i]->notifyTpl > e.tpl_ && (at == pending.size() || pending[i]->notifyTpl > pending[at]->notifyTpl)) {
          at = i;
        }
      }
      if (at == pending.size()) {
        return;
      }
      Event *event = pending[at];
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
      event->pending = false;
      const EFI_TPL saved = e.tpl_;
      e.tpl_ = event->notifyTpl;
      event->notifyRuns++;
      event->notify(event, const_cast<void *>(event->context));
      if (e.tpl_ != event->notifyTpl) {
        UsageError(e, "notify of event at TPL " + TplText(event->notifyTpl) + " returned at TPL " + TplText(e.tpl_));
      }
      e.tpl_ = saved;
    }
  }

  static void Queue(Emulation &e, Event *event) {
    if ((event->type & EVT_NOTIFY_SIGNAL) != 0) {
      if (!event->pending) {
        event->pending = true;
        e.state_->pending.push_back(event);
      }
    } else {
      event->signaled = true;
    }
  }

  // Signals the event, or every open event of its group; the caller dispatches.
  static void Mark(Emulation &e, Event *event) {
    if (!event->group) {
      Queue(e, event);
      return;
    }
    MarkGroup(e, *event->group);
  }

  static void MarkGroup(Emulation &e, const EFI_GUID &group) {
    for (auto &member : e.state_->events) {
      if (!member->closed && member->group && EfiGuidEqual(*member->group, group)) {
        Queue(e, member.get());
      }
    }
  }

  static EFI_TPL RaiseTpl(Emulation &e, EFI_TPL newTpl) {
    const EFI_TPL old = e.tpl_;
    if (newTpl > TPL_HIGH_LEVEL) {
      UsageError(e, "RaiseTPL to " + TplText(newTpl) + ", above TPL_HIGH_LEVEL");
    } else if (newTpl < old) {
      UsageError(e, "RaiseTPL to " + TplText(newTpl) + " from the higher TPL " + TplText(old));
    } else {
      e.tpl_ = newTpl;
    }
    return old;
  }

  static void RestoreTpl(Emulation &e, EFI_TPL oldTpl) {
    if (oldTpl > e.tpl_) {
      UsageError(e, "RestoreTPL to " + TplText(oldTpl) + " from the lower TPL " + TplText(e.tpl_));
      return;
    }
    if (oldTpl < TPL_APPLICATION) {
      UsageError(e, "RestoreTPL to " + TplText(oldTpl) + ", below TPL_APPLICATION");
      return;
    }
    e.tpl_ = oldTpl;
    Dispatch(e);
  }

  static EFI_STATUS CreateEvent(Emulation &e, UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                const void *context, const EFI_GUID *group, EFI_EVENT *out) {
    if (out == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::optional<EFI_GUID> joined;
    if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
      // These types are their well-known groups; naming another group as well is
      // a contradiction.
      if (group != nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      joined = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kExitBootServicesEventGroup : kVirtualAddressChangeEventGroup;
    } else {
      if ((type & ~(EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
        return EFI_INVALID_PARAMETER;
      }
      if (group != nullptr) {
        joined = *group;
      }
    }
    const bool wait = (type & EVT_NOTIFY_WAIT) != 0;
    const bool signal = (type & EVT_NOTIFY_SIGNAL) != 0;
    if (wait && signal) {
      return EFI_INVALID_PARAMETER;
    }
    if (wait || signal) {
      if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl > TPL_HIGH_LEVEL) {
        return EFI_INVALID_PARAMETER;
      }
    }
    auto event = std::make_unique<Event>();
    event->type = type;
    if (wait || signal) {  // the notify arguments mean nothing for other types
      event->notifyTpl = notifyTpl;
      event->notify = notify;
      event->context = context;
    }
    event->group = joined;
    Event *raw = event.get();
    e.state_->events.push_back(std::move(event));
    e.state_->eventByHandle.emplace(raw, raw);
    *out = raw;
    return EFI_SUCCESS;
  }

  static EFI_STATUS SignalEvent(Emulation &e, EFI_EVENT handle) {
    Event *event = FindEvent(e, handle);
    if (event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Mark(e, event);
    Dispatch(e);
    return EFI_SUCCESS;
  }

  static EFI_STATUS CloseEvent(Emulation &e, EFI_EVENT handle) {
    Event *event = FindEvent(e, handle);
    if (event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    event->closed = true;
    if (event->pending) {
      auto &pending = e.state_->pending;
      pending.erase(std::find(pending.begin(), pending.end(), event));
      event->pending = false;
    }
    for (auto &registration : e.state_->registrations) {
      if (registration->event == event) {
        registration->dropped = true;
        registration->fresh.clear();
      }
    }
    return EFI_SUCCESS;
  }

  // ---- Handles and protocols ----

  static Handle *NewHandle(Emulation &e) {
    auto handle = std::make_unique<Handle>();
    Handle *raw = handle.get();
    e.state_->handles.push_back(std::move(handle));
    e.state_->handleByPointer.emplace(raw, raw);
    return raw;
  }

  static Handle *FindHandle(Emulation &e, const void *pointer) {
    auto it = e.state_->handleByPointer.find(pointer);
    return it == e.state_->handleByPointer.end() ? nullptr : it->second;
  }

  static Registration *FindRegistration(Emulation &e, const void *key) {
    auto it = e.state_->registrationByKey.find(key);
    return it == e.state_->registrationByKey.end() || it->second->dropped ? nullptr : it->second;
  }

  static EFI_STATUS InstallProtocolInterface(Emulation &e, EFI_HANDLE *handle, const EFI_GUID *protocol,
                                             EFI_INTERFACE_TYPE interfaceType, void *interface) {
    if (handle == nullptr || protocol == nullptr || interfaceType != EFI_NATIVE_INTERFACE) {
      return EFI_INVALID_PARAMETER;
    }
    Handle *target = nullptr;
    if (*handle != nullptr) {
      target = FindHandle(e, *handle);
      if (target == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      for (const auto &[guid, existing] : target->protocols) {
        if (EfiGuidEqual(guid, *protocol)) {
          return EFI_INVALID_PARAMETER;
        }
      }
    } else {
      target = NewHandle(e);
      *handle = target;
    }
    target->protocols.emplace_back(*protocol, interface);
    const State::Install install{*protocol, target, interface};
    e.state_->installs.push_back(install);
    for (auto &registration : e.state_->registrations) {
      if (!registration->dropped && EfiGuidEqual(registration->protocol, *protocol)) {
        registration->fresh.push_back(install);
        Mark(e, registration->event);
      }
    }
    Dispatch(e);
    return EFI_SUCCESS;
  }

  static EFI_STATUS HandleProtocol(Emulation &e, EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
    if (protocol == nullptr || interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Handle *target = FindHandle(e, handle);
    if (target == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (const auto &[guid, found] : target->protocols) {
      if (EfiGuidEqual(guid, *protocol)) {
        *interface = found;
        return EFI_SUCCESS;
      }
    }
    *interface = nullptr;
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS RegisterProtocolNotify(Emulation &e, const EFI_GUID *protocol, EFI_EVENT eventHandle,
                                           void **registrationKey) {
    if (protocol == nullptr || eventHandle == nullptr || registrationKey == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Event *event = FindEvent(e, eventHandle);
    if (event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto registration = std::make_unique<Registration>();
    registration->protocol = *protocol;
    registration->event = event;
    Registration *raw = registration.get();
    e.state_->registrations.push_back(std::move(registration));
    e.state_->registrationByKey.emplace(raw, raw);
    *registrationKey = raw;
    return EFI_SUCCESS;
  }

  static EFI_STATUS LocateProtocol(Emulation &e, const EFI_GUID *protocol, void *key, void **interface) {
    if (protocol == nullptr || interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (key != nullptr) {
      Registration *registration = FindRegistration(e, key);
      if (registration == nullptr || registration->fresh.empty() ||
          !EfiGuidEqual(registration->protocol, *protocol)) {
        *interface = nullptr;
        return EFI_NOT_FOUND;
      }
      *interface = registration->fresh.front().interface;
      registration->fresh.pop_front();
      return EFI_SUCCESS;
    }
    for (const auto &install : e.state_->installs) {
      if (EfiGuidEqual(install.protocol, *protocol)) {
        *interface = install.interface;
        return EFI_SUCCESS;
      }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
  }

  // The handles a LocateHandle search finds. For ByRegisterNotify, `consume` is
  // the registration whose next fresh install is handed out when the caller
  // succeeds.
  static EFI_STATUS Search(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                           void *searchKey, std::vector<EFI_HANDLE> &found, Registration *&consume) {
    consume = nullptr;
    switch (searchType) {
      case AllHandles:
        for (const auto &handle : e.state_->handles) {
          if (!handle->protocols.empty()) {
            found.push_back(handle.get());
          }
        }
        break;
      case ByProtocol:
        if (protocol == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        for (const auto &install : e.state_->installs) {
          if (EfiGuidEqual(install.protocol, *protocol)) {
            found.push_back(install.handle);
          }
        }
        break;
      case ByRegisterNotify: {
        if (searchKey == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        Registration *registration = FindRegistration(e, searchKey);
        if (registration != nullptr && !registration->fresh.empty()) {
          found.push_back(registration->fresh.front().handle);  // one at a time
          consume = registration;
        }
        break;
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
    return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  static EFI_STATUS LocateHandle(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                 void *searchKey, UINTN *bufferSize, EFI_HANDLE *buffer) {
    if (bufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_HANDLE> found;
    Registration *consume = nullptr;
    const EFI_STATUS status = Search(e, searchType, protocol, searchKey, found, consume);
    if (status != EFI_SUCCESS) {
      return status;
    }
    const UINTN needed = found.size() * sizeof(EFI_HANDLE);
    if (*bufferSize < needed) {
      *bufferSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(buffer, found.data(), needed);
    *bufferSize = needed;
    if (consume != nullptr) {
      consume->fresh.pop_front();
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS LocateHandleBuffer(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                       void *searchKey, UINTN *count, EFI_HANDLE **buffer) {
    if (count == nullptr || buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_HANDLE> found;
    Registration *consume = nullptr;
    const EFI_STATUS status = Search(e, searchType, protocol, searchKey, found, consume);
    if (status != EFI_SUCCESS) {
      *count = 0;
      *buffer = nullptr;
      return status;
    }
    const size_t bytes = found.size() * sizeof(EFI_HANDLE);
    void *block = PoolAllocate(e, EfiBootServicesData, bytes);
    if (block == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(block, found.data(), bytes);
    *count = found.size();
    *buffer = static_cast<EFI_HANDLE *>(block);
    if (consume != nullptr) {
      consume->fresh.pop_front();
    }
    return EFI_SUCCESS;
  }

  // ---- Pool ----

  static bool PoolTypeValid(UINT32 type) {
    switch (type) {
      case EfiReservedMemoryType:
      case EfiLoaderCode:
      case EfiLoaderData:
      case EfiBootServicesCode:
      case EfiBootServicesData:
      case EfiRuntimeServicesCode:
      case EfiRuntimeServicesData:
      case EfiACPIReclaimMemory:
      case EfiACPIMemoryNVS:
        return true;
      default:
        // 0x70000000.. (OEM) and 0x80000000.. (OS loader) are caller-defined types.
        return type >= 0x70000000u;
    }
  }

  static void *PoolAllocate(Emulation &e, EFI_MEMORY_TYPE type, size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
      return nullptr;
    }
    std::memset(block, kPoolFill, size);
    auto &stats = e.state_->poolStats;
    e.state_->pool.emplace(block, State::Block{size, type});
    stats.allocations++;
    stats.bytesInUse += size;
    stats.peakBytes = std::max(stats.peakBytes, stats.bytesInUse);
    return block;
  }

  static EFI_STATUS AllocatePool(Emulation &e, EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    if (buffer == nullptr || !PoolTypeValid(type)) {
      return EFI_INVALID_PARAMETER;
    }
    void *block = PoolAllocate(e, type, size);
    if (block == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *buffer = block;
    return EFI_SUCCESS;
  }

  static EFI_STATUS FreePool(Emulation &e, void *buffer) {
    auto it = e.state_->pool.find(buffer);
    if (buffer == nullptr || it == e.state_->pool.end()) {
      return EFI_INVALID_PARAMETER;
    }
    e.state_->poolStats.frees++;
    e.state_->poolStats.bytesInUse -= it->second.size;
    std::free(it->first);
    e.state_->pool.erase(it);
    return EFI_SUCCESS;
  }

  // ---- Thunks of the emulated services ----

  static EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL newTpl) {
    Emulation &e = Active("RaiseTPL");
    Enter(e, Service::RaiseTPL);
    return RaiseTpl(e, newTpl);
  }

  static void EFIAPI RestoreTplThunk(EFI_TPL oldTpl) {
    Emulation &e = Active("RestoreTPL");
    Enter(e, Service::RestoreTPL);
    RestoreTpl(e, oldTpl);
  }

  static EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    Emulation &e = Active("AllocatePool");
    EFI_STATUS status;
    if (auto injected = Enter(e, Service::AllocatePool)) {
      status = *injected;
    } else {
      status = AllocatePool(e, type, size, buffer);
    }
    if (EFI_ERROR(status)) {
      e.state_->poolStats.failedAllocations++;
    }
    return status;
  }

  static EFI_STATUS EFIAPI FreePoolThunk(void *buffer) {
    Emulation &e = Active("FreePool");
    if (auto injected = Enter(e, Service::FreePool)) {
      return *injected;
    }
    return FreePool(e, buffer);
  }

  static EFI_STATUS EFIAPI CreateEventThunk(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void *context,
                                            EFI_EVENT *event) {
    Emulation &e = Active("CreateEvent");
    if (auto injected = Enter(e, Service::CreateEvent)) {
      return *injected;
    }
    return CreateEvent(e, type, notifyTpl, notify, context, nullptr, event);
  }

  static EFI_STATUS EFIAPI CreateEventExThunk(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                              const void *context, const EFI_GUID *group, EFI_EVENT *event) {
    Emulation &e = Active("CreateEventEx");
    if (auto injected = Enter(e, Service::CreateEventEx)) {
      return *injected;
    }
    return CreateEvent(e, type, notifyTpl, notify, context, group, event);
  }

  static EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT event) {
    Emulation &e = Active("SignalEvent");
    if (auto injected = Enter(e, Service::SignalEvent)) {
      return *injected;
    }
    return SignalEvent(e, event);
  }

  static EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT event) {
    Emulation &e = Active("CloseEvent");
    if (auto injected = Enter(e, Service::CloseEvent)) {
      return *injected;
    }
    return CloseEvent(e, event);
  }

  static EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                         EFI_INTERFACE_TYPE interfaceType, void *interface) {
    Emulation &e = Active("InstallProtocolInterface");
    if (auto injected = Enter(e, Service::InstallProtocolInterface)) {
      return *injected;
    }
    return InstallProtocolInterface(e, handle, protocol, interfaceType, interface);
  }

  static EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
    Emulation &e = Active("HandleProtocol");
    if (auto injected = Enter(e, Service::HandleProtocol)) {
      return *injected;
    }
    return HandleProtocol(e, handle, protocol, interface);
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *protocol, EFI_EVENT event,
                                                       void **registration) {
    Emulation &e = Active("RegisterProtocolNotify");
    if (auto injected = Enter(e, Service::RegisterProtocolNotify)) {
      return *injected;
    }
    return RegisterProtocolNotify(e, protocol, event, registration);
  }

  static EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                             void *searchKey, UINTN *bufferSize, EFI_HANDLE *buffer) {
    Emulation &e = Active("LocateHandle");
    if (auto injected = Enter(e, Service::LocateHandle)) {
      return *injected;
    }
    return LocateHandle(e, searchType, protocol, searchKey, bufferSize, buffer);
  }

  static EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                                   void *searchKey, UINTN *count, EFI_HANDLE **buffer) {
    Emulation &e = Active("LocateHandleBuffer");
    if (auto injected = Enter(e, Service::LocateHandleBuffer)) {
      return *injected;
    }
    return LocateHandleBuffer(e, searchType, protocol, searchKey, count, buffer);
  }

  static EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *protocol, void *registration, void **interface) {
    Emulation &e = Active("LocateProtocol");
    EFI_STATUS status;
    if (auto injected = Enter(e, Service::LocateProtocol)) {
      status = *injected;
    } else {
      status = LocateProtocol(e, protocol, registration, interface);
    }
    Trace(e, "LocateProtocol " + (protocol == nullptr ? std::string("NULL") : GuidToString(*protocol)) + " -> " +
                 StatusName(status));
    return status;
  }

  static EFI_STATUS EFIAPI StallThunk(UINTN microseconds) {
    Emulation &e = Active("Stall");
    Trace(e, "Stall " + std::to_string(microseconds));
    if (auto injected = Enter(e, Service::Stall)) {
      return *injected;
    }
    e.microseconds_ += microseconds;
    return EFI_SUCCESS;
  }

  static void EFIAPI CopyMemThunk(void *destination, const void *source, UINTN length) {
    Emulation &e = Active("CopyMem");
    Enter(e, Service::CopyMem);
    if (length != 0) {
      std::memmove(destination, source, length);  // the buffers may overlap
    }
  }

  static void EFIAPI SetMemThunk(void *buffer, UINTN size, UINT8 value) {
    Emulation &e = Active("SetMem");
    Enter(e, Service::SetMem);
    if (size != 0) {
      std::memset(buffer, value, size);
    }
  }

  static EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                            UINTN *dataSize, void *data) {
    Emulation &e = Active("GetVariable");
    const std::string sizeText = dataSize == nullptr ? std::string("NULL") : std::to_string(*dataSize);
    EFI_STATUS status;
    if (auto injected = Enter(e, Service::GetVariable)) {
      status = *injected;
    } else {
      status = e.variables_.get(name, guid, attributes, dataSize, data);
    }
    Trace(e, "GetVariable " + NameText(name) + " " + sizeText + " -> " + StatusName(status));
    return status;
  }

  static EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                            UINTN dataSize, const void *data) {
    Emulation &e = Active("SetVariable");
    EFI_STATUS status;
    if (auto injected = Enter(e, Service::SetVariable)) {
      status = *injected;
    } else {
      status = e.variables_.set(name, guid, attributes, dataSize, data);
    }
    Trace(e, "SetVariable " + NameText(name) + " " + HexText(attributes) + " " + std::to_string(dataSize) + " -> " +
                 StatusName(status));
    return status;
  }

  static EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, void **address) {
    Emulation &e = Active("ConvertPointer");
    if (auto injected = Enter(e, Service::ConvertPointer)) {
      return *injected;
    }
    // Boot time: virtual addresses are the physical ones.
    return address == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }

  // ---- Console output ----

  static EFI_STATUS CheckConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const char *what) {
    Emulation &e = Active(what);
    return self == &e.state_->conOut ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI ConReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN) {
    if (CheckConsole(self, "ConOut.Reset") != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    auto &mode = gActive->state_->conOutMode;
    mode.CursorColumn = 0;
    mode.CursorRow = 0;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
    if (CheckConsole(self, "ConOut.OutputString") != EFI_SUCCESS || text == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    gActive->state_->consoleText += text;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
    if (CheckConsole(self, "ConOut.TestString") != EFI_SUCCESS || text == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns,
                                        UINTN *rows) {
    if (CheckConsole(self, "ConOut.QueryMode") != EFI_SUCCESS || columns == nullptr || rows == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (mode != 0) {
      return EFI_UNSUPPORTED;
    }
    *columns = 80;
    *rows = 25;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
    if (CheckConsole(self, "ConOut.SetMode") != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI ConSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
    if (CheckConsole(self, "ConOut.SetAttribute") != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (attribute > 0x7F) {
      return EFI_UNSUPPORTED;
    }
    gActive->state_->conOutMode.Attribute = static_cast<INT32>(attribute);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
    return ConReset(self, FALSE);
  }

  static EFI_STATUS EFIAPI ConSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row) {
    if (CheckConsole(self, "ConOut.SetCursorPosition") != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (column >= 80 || row >= 25) {
      return EFI_UNSUPPORTED;
    }
    gActive->state_->conOutMode.CursorColumn = static_cast<INT32>(column);
    gActive->state_->conOutMode.CursorRow = static_cast<INT32>(row);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
    if (CheckConsole(self, "ConOut.EnableCursor") != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    gActive->state_->conOutMode.CursorVisible = visible;
    return EFI_SUCCESS;
  }

  static void SealSystemTable(Emulation &e) {
    auto &tables = e.state_->configurationTables;
    e.systemTable_.NumberOfTableEntries = tables.size();
    e.systemTable_.ConfigurationTable = tables.empty() ? nullptr : tables.data();
    SealHeader(e.systemTable_);
  }

  static void Build(Emulation &e);
};

namespace {

// The services no driver of this platform needs. They record the call and answer
// EFI_UNSUPPORTED, as firmware that does not provide a service does.
template <size_t N>
struct ServiceLabel {
  char text[N];
  constexpr ServiceLabel(const char (&name)[N]) {
    for (size_t i = 0; i < N; i++) {
      text[i] = name[i];
    }
  }
};

template <ServiceLabel Name, typename... Args>
EFI_STATUS EFIAPI NotProvided(Args...) {
  Emulation::Impl::RecordUnsupported(Name.text);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UnsupportedInstallMultiple(EFI_HANDLE *, ...) {
  Emulation::Impl::RecordUnsupported("InstallMultipleProtocolInterfaces");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UnsupportedUninstallMultiple(EFI_HANDLE, ...) {
  Emulation::Impl::RecordUnsupported("UninstallMultipleProtocolInterfaces");
  return EFI_UNSUPPORTED;
}

void EFIAPI UnsupportedResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, void *) {
  Emulation::Impl::RecordUnsupported("ResetSystem");
}

}  // namespace

void Emulation::Impl::Build(Emulation &e) {
  State &s = *e.state_;
  using I = Impl;

  EFI_BOOT_SERVICES &bs = e.bootServices_;
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.Revision = kUefiRevision;
  bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bs.RaiseTPL = &I::RaiseTplThunk;
  bs.RestoreTPL = &I::RestoreTplThunk;
  bs.AllocatePages = &NotProvided<"AllocatePages">;
  bs.FreePages = &NotProvided<"FreePages">;
  bs.GetMemoryMap = &NotProvided<"GetMemoryMap">;
  bs.AllocatePool = &I::AllocatePoolThunk;
  bs.FreePool = &I::FreePoolThunk;
  bs.CreateEvent = &I::CreateEventThunk;
  bs.SetTimer = &NotProvided<"SetTimer">;
  bs.WaitForEvent = &NotProvided<"WaitForEvent">;
  bs.SignalEvent = &I::SignalEventThunk;
  bs.CloseEvent = &I::CloseEventThunk;
  bs.CheckEvent = &NotProvided<"CheckEvent">;
  bs.InstallProtocolInterface = &I::InstallProtocolInterfaceThunk;
  bs.ReinstallProtocolInterface = &NotProvided<"ReinstallProtocolInterface">;
  bs.UninstallProtocolInterface = &NotProvided<"UninstallProtocolInterface">;
  bs.HandleProtocol = &I::HandleProtocolThunk;
  bs.Reserved = nullptr;
  bs.RegisterProtocolNotify = &I::RegisterProtocolNotifyThunk;
  bs.LocateHandle = &I::LocateHandleThunk;
  bs.LocateDevicePath = &NotProvided<"LocateDevicePath">;
  bs.InstallConfigurationTable = &NotProvided<"InstallConfigurationTable">;
  bs.LoadImage = &NotProvided<"LoadImage">;
  bs.StartImage = &NotProvided<"StartImage">;
  bs.Exit = &NotProvided<"Exit">;
  bs.UnloadImage = &NotProvided<"UnloadImage">;
  bs.ExitBootServices = &NotProvided<"ExitBootServices">;
  bs.GetNextMonotonicCount = &NotProvided<"GetNextMonotonicCount">;
  bs.Stall = &I::StallThunk;
  bs.SetWatchdogTimer = &NotProvided<"SetWatchdogTimer">;
  bs.ConnectController = &NotProvided<"ConnectController">;
  bs.DisconnectController = &NotProvided<"DisconnectController">;
  bs.OpenProtocol = &NotProvided<"OpenProtocol">;
  bs.CloseProtocol = &NotProvided<"CloseProtocol">;
  bs.OpenProtocolInformation = &NotProvided<"OpenProtocolInformation">;
  bs.ProtocolsPerHandle = &NotProvided<"ProtocolsPerHandle">;
  bs.LocateHandleBuffer = &I::LocateHandleBufferThunk;
  bs.LocateProtocol = &I::LocateProtocolThunk;
  bs.InstallMultipleProtocolInterfaces = &UnsupportedInstallMultiple;
  bs.UninstallMultipleProtocolInterfaces = &UnsupportedUninstallMultiple;
  bs.CalculateCrc32 = &NotProvided<"CalculateCrc32">;
  bs.CopyMem = &I::CopyMemThunk;
  bs.SetMem = &I::SetMemThunk;
  bs.CreateEventEx = &I::CreateEventExThunk;
  SealHeader(bs);

  EFI_RUNTIME_SERVICES &rt = e.runtimeServices_;
  rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt.Hdr.Revision = kUefiRevision;
  rt.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  rt.GetTime = &NotProvided<"GetTime">;
  rt.SetTime = &NotProvided<"SetTime">;
  rt.GetWakeupTime = &NotProvided<"GetWakeupTime">;
  rt.SetWakeupTime = &NotProvided<"SetWakeupTime">;
  rt.SetVirtualAddressMap = &NotProvided<"SetVirtualAddressMap">;
  rt.ConvertPointer = &I::ConvertPointerThunk;
  rt.GetVariable = &I::GetVariableThunk;
  rt.GetNextVariableName = &NotProvided<"GetNextVariableName">;
  rt.SetVariable = &I::SetVariableThunk;
  rt.GetNextHighMonotonicCount = &NotProvided<"GetNextHighMonotonicCount">;
  rt.ResetSystem = &UnsupportedResetSystem;
  rt.UpdateCapsule = &NotProvided<"UpdateCapsule">;
  rt.QueryCapsuleCapabilities = &NotProvided<"QueryCapsuleCapabilities">;
  rt.QueryVariableInfo = &NotProvided<"QueryVariableInfo">;
  SealHeader(rt);

  s.conOutMode.MaxMode = 1;
  s.conOutMode.Mode = 0;
  s.conOutMode.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  s.conOutMode.CursorVisible = TRUE;
  s.conOut.Reset = &I::ConReset;
  s.conOut.OutputString = &I::ConOutputString;
  s.conOut.TestString = &I::ConTestString;
  s.conOut.QueryMode = &I::ConQueryMode;
  s.conOut.SetMode = &I::ConSetMode;
  s.conOut.SetAttribute = &I::ConSetAttribute;
  s.conOut.ClearScreen = &I::ConClearScreen;
  s.conOut.SetCursorPosition = &I::ConSetCursorPosition;
  s.conOut.EnableCursor = &I::ConEnableCursor;
  s.conOut.Mode = &s.conOutMode;

  EFI_SYSTEM_TABLE &st = e.systemTable_;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = kUefiRevision;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st.FirmwareVendor = s.firmwareVendor.data();
  st.FirmwareRevision = 0x00010000;
  st.ConsoleInHandle = nullptr;
  st.ConIn = nullptr;
  // One console for output and errors; its handle is valid but carries no
  // protocols, so handle searches do not see it.
  st.ConsoleOutHandle = NewHandle(e);
  st.ConOut = &s.conOut;
  st.StandardErrorHandle = st.ConsoleOutHandle;
  st.StdErr = &s.conOut;
  st.RuntimeServices = &rt;
  st.BootServices = &bs;
  SealSystemTable(e);
}

Emulation::Emulation(VariableStore &variables, board::Trace *trace)
    : variables_(variables), trace_(trace), state_(std::make_unique<State>()) {
  if (gActive != nullptr) {
    throw std::logic_error("another UEFI emulation is active");
  }
  Impl::Build(*this);
  gActive = this;
}

Emulation::~Emulation() {
  if (gActive == this) {
    gActive = nullptr;
  }
}

EFI_HANDLE Emulation::createImageHandle() { return Impl::NewHandle(*this); }

EFI_STATUS Emulation::installProtocol(const EFI_GUID &protocol, void *interface, EFI_HANDLE *handle) {
  EFI_HANDLE local = nullptr;
  EFI_HANDLE *target = handle != nullptr ? handle : &local;
  return Impl::InstallProtocolInterface(*this, target, &protocol, EFI_NATIVE_INTERFACE, interface);
}

void Emulation::signalEventGroup(const EFI_GUID &group) {
  Impl::MarkGroup(*this, group);
  Impl::Dispatch(*this);
}

EFI_TPL Emulation::raiseTpl(EFI_TPL newTpl) { return Impl::RaiseTpl(*this, newTpl); }

void Emulation::restoreTpl(EFI_TPL oldTpl) { Impl::RestoreTpl(*this, oldTpl); }

void Emulation::setConfigurationTable(const EFI_GUID &guid, void *table) {
  auto &tables = state_->configurationTables;
  auto it = std::find_if(tables.begin(), tables.end(),
                         [&](const EFI_CONFIGURATION_TABLE &entry) { return EfiGuidEqual(entry.VendorGuid, guid); });
  if (table == nullptr) {
    if (it != tables.end()) {
      tables.erase(it);
    }
  } else if (it != tables.end()) {
    it->VendorTable = table;
  } else {
    tables.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  }
  Impl::SealSystemTable(*this);
}

std::vector<Emulation::EventInfo> Emulation::events() const {
  std::vector<EventInfo> out;
  out.reserve(state_->events.size());
  for (const auto &event : state_->events) {
    out.push_back(EventInfo{event.get(), event->type, event->notifyTpl, event->notify, event->context, event->group,
                            event->closed, event->notifyRuns});
  }
  return out;
}

size_t Emulation::openEventCount() const {
  return static_cast<size_t>(std::count_if(state_->events.begin(), state_->events.end(),
                                           [](const auto &event) { return !event->closed; }));
}

size_t Emulation::protocolNotifyCount() const {
  return static_cast<size_t>(std::count_if(state_->registrations.begin(), state_->registrations.end(),
                                           [](const auto &registration) { return !registration->dropped; }));
}

uint64_t Emulation::callCount(Service service) const {
  const auto index = static_cast<size_t>(service);
  return index < state_->calls.size() ? state_->calls[index] : 0;
}

Emulation::PoolStats Emulation::pool() const { return state_->poolStats; }

std::string Emulation::consoleText() const { return ToUtf8(state_->consoleText); }

const std::vector<std::string> &Emulation::usageErrors() const { return state_->usageErrors; }

const std::vector<std::string> &Emulation::unsupportedCalls() const { return state_->unsupportedCalls; }

void Emulation::failService(Service service, EFI_STATUS status, uint64_t afterCalls) {
  switch (service) {
    case Service::RaiseTPL:
    case Service::RestoreTPL:
    case Service::CopyMem:
    case Service::SetMem:
    case Service::Count:
      throw std::invalid_argument(std::string("UEFI service cannot fail: ") + ServiceName(service));
    default:
      break;
  }
  const auto index = static_cast<size_t>(service);
  state_->injections[index].push_back(State::Injection{state_->calls[index] + afterCalls, status});
}

}  // namespace uefi
