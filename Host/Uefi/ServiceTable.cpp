// The boot and runtime service tables, filled from ServiceList.def. A provided
// service's slot holds a thunk made from one template: it counts the call, answers
// an injected failure or runs the implementation, and leaves the record its row
// asks for. A slot not provided answers EFI_UNSUPPORTED and records its name.
#include "EmulationInternals.h"

#include <Board/Board.h>

#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace uefi {

namespace {

constexpr size_t kServiceCount = static_cast<size_t>(Service::Count);

constexpr std::array<const char *, kServiceCount> kServiceNames = {
#define PROVIDED(table, name, faults, record) #name,
#include "ServiceList.def"
};

// ---- How a call may be failed (the faults column) ----

struct Failable {};
struct Counted {};

constexpr std::array<bool, kServiceCount> kFailable = {
#define PROVIDED(table, name, faults, record) std::is_same_v<faults, Failable>,
#include "ServiceList.def"
};

// ---- What a call leaves besides its count (the record column) ----
// A record is made from the arguments before the call; one with an After()
// also sees the status the caller gets, which only a service that can fail has.

struct Quiet {
  template <typename... Arguments>
  Quiet(Emulation &, const char *, const Arguments &...) {}
};

template <typename Record>
concept RecordsStatus = requires(const Record &record, Emulation &e, EFI_STATUS status) { record.After(e, status); };

template <auto Text>
struct TraceCall : Quiet {
  template <typename... Arguments>
  TraceCall(Emulation &e, const char *name, const Arguments &...arguments) : Quiet(e, name) {
    if (board::Trace *trace = Emulation::Impl::TraceOf(e)) {
      trace->service(std::string(name) + " " + Text(arguments...));
    }
  }
};

template <auto Text>
struct TraceResult {
  template <typename... Arguments>
  TraceResult(Emulation &e, const char *name, const Arguments &...arguments) {
    if (Emulation::Impl::TraceOf(e) != nullptr) {
      text = std::string(name) + " " + Text(arguments...);
    }
  }
  void After(Emulation &e, EFI_STATUS status) const {
    if (board::Trace *trace = Emulation::Impl::TraceOf(e)) {
      trace->service(text + " -> " + StatusName(status));
    }
  }
  std::string text;  // the call as it came in
};

struct CountFailedAllocation : Quiet {
  using Quiet::Quiet;
  void After(Emulation &e, EFI_STATUS status) const {
    if (EFI_ERROR(status)) {
      Emulation::Impl::PoolStatsOf(e).failedAllocations++;
    }
  }
};

// ---- The arguments as the trace shows them (the Text of a trace record) ----

std::string NameText(const CHAR16 *name) {
  return name == nullptr ? std::string("NULL") : ToUtf8(std::u16string_view(name));
}

std::string HexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string StallText(UINTN microseconds) { return std::to_string(microseconds); }

std::string LocateProtocolText(const EFI_GUID *protocol, void *, void **) {
  return protocol == nullptr ? std::string("NULL") : GuidToString(*protocol);
}

std::string GetVariableText(const CHAR16 *name, const EFI_GUID *, UINT32 *, UINTN *dataSize, void *) {
  return NameText(name) + " " + (dataSize == nullptr ? std::string("NULL") : std::to_string(*dataSize));
}

std::string SetVariableText(const CHAR16 *name, const EFI_GUID *, UINT32 attributes, UINTN dataSize, const void *) {
  return NameText(name) + " " + HexText(attributes) + " " + std::to_string(dataSize);
}

// ---- The thunks ----

// A provided service: `Implementation` behind the call counting, fault injection
// and record of its row. `Slot` is the table member's type, whose signature the
// thunk has.
template <Service S, typename Slot, auto Implementation, typename Faults, typename Record>
struct Thunk;

template <Service S, typename Result, typename... Parameters, auto Implementation, typename Faults, typename Record>
struct Thunk<S, Result(EFIAPI *)(Parameters...), Implementation, Faults, Record> {
  static Result EFIAPI Call(Parameters... arguments) {
    const char *name = kServiceNames[static_cast<size_t>(S)];
    Emulation &e = Emulation::Impl::Active(name);
    const Record record(e, name, arguments...);
    if constexpr (std::is_same_v<Faults, Counted>) {
      static_assert(!RecordsStatus<Record>, "a service that cannot fail has no status to record");
      Emulation::Impl::Enter(e, S);
      return Implementation(e, arguments...);
    } else {
      static_assert(std::is_same_v<Faults, Failable> && std::is_same_v<Result, EFI_STATUS>,
                    "only a service returning a status can fail");
      const std::optional<EFI_STATUS> injected = Emulation::Impl::Enter(e, S);
      const EFI_STATUS status = injected ? *injected : Implementation(e, arguments...);
      if constexpr (RecordsStatus<Record>) {
        record.After(e, status);
      }
      return status;
    }
  }
};

template <typename Result>
Result Unsupported(const char *name) {
  Emulation::Impl::RecordUnsupported(name);
  if constexpr (!std::is_void_v<Result>) {
    return EFI_UNSUPPORTED;
  }
}

// A slot without a service, of any signature (ResetSystem returns nothing; the
// multiple-interface services take variable arguments).
template <size_t N>
struct SlotName {
  char text[N];
  constexpr SlotName(const char (&name)[N]) {
    for (size_t i = 0; i < N; i++) {
      text[i] = name[i];
    }
  }
};

template <SlotName Name, typename Slot>
struct NotProvided;

template <SlotName Name, typename Result, typename... Parameters>
struct NotProvided<Name, Result(EFIAPI *)(Parameters...)> {
  static Result EFIAPI Call(Parameters...) { return Unsupported<Result>(Name.text); }
};

template <SlotName Name, typename Result, typename... Parameters>
struct NotProvided<Name, Result(EFIAPI *)(Parameters..., ...)> {
  static Result EFIAPI Call(Parameters..., ...) { return Unsupported<Result>(Name.text); }
};

// Every member of both tables has a row (the boot table's one reserved member
// aside), so no slot stays null.
template <typename Table>
constexpr size_t kRowsOf = 0
#define PROVIDED(table, name, faults, record) +(std::is_same_v<Emulation::Impl::table, Table> ? 1 : 0)
#define NOT_PROVIDED(table, name) PROVIDED(table, name, , )
#include "ServiceList.def"
    ;
static_assert(sizeof(EFI_BOOT_SERVICES) ==
              sizeof(EFI_TABLE_HEADER) + (kRowsOf<EFI_BOOT_SERVICES> + 1) * sizeof(void *));
static_assert(sizeof(EFI_RUNTIME_SERVICES) ==
              sizeof(EFI_TABLE_HEADER) + kRowsOf<EFI_RUNTIME_SERVICES> * sizeof(void *));

}  // namespace

const char *ServiceName(Service service) {
  const auto index = static_cast<size_t>(service);
  return index < kServiceNames.size() ? kServiceNames[index] : "?";
}

std::optional<EFI_STATUS> Emulation::Impl::Enter(Emulation &e, Service service) {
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

void Emulation::Impl::RecordUnsupported(const char *name) {
  if (Emulation *e = ActiveEmulation()) {
    e->state_->unsupportedCalls.emplace_back(name);
  }
}

void Emulation::Impl::BuildServiceTables(Emulation &e) {
  const std::tuple<Boot &, Runtime &> tables{e.bootServices_, e.runtimeServices_};
#define PROVIDED(table, name, faults, record) \
  std::get<table &>(tables).name = &Thunk<Service::name, decltype(table::name), &Impl::name, faults, record>::Call;
#define NOT_PROVIDED(table, name) std::get<table &>(tables).name = &NotProvided<#name, decltype(table::name)>::Call;
#include "ServiceList.def"

  Boot &boot = e.bootServices_;
  boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot.Hdr.Revision = kUefiRevision;
  boot.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  boot.Reserved = nullptr;
  SealTableHeader(boot);

  Runtime &runtime = e.runtimeServices_;
  runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime.Hdr.Revision = kUefiRevision;
  runtime.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  SealTableHeader(runtime);
}

uint64_t Emulation::callCount(Service service) const {
  const auto index = static_cast<size_t>(service);
  return index < state_->calls.size() ? state_->calls[index] : 0;
}

const std::vector<std::string> &Emulation::unsupportedCalls() const { return state_->unsupportedCalls; }

void Emulation::failService(Service service, EFI_STATUS status, uint64_t afterCalls) {
  const auto index = static_cast<size_t>(service);
  if (index >= kServiceCount || !kFailable[index]) {
    throw std::invalid_argument(std::string("UEFI service cannot fail: ") + ServiceName(service));
  }
  state_->injections[index].push_back(State::Injection{state_->calls[index] + afterCalls, status});
}

}  // namespace uefi
