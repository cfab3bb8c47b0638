// The emulation's lifetime and the system table: the one active emulation, the
// table headers with their CRCs, the configuration table and the console handles.
// The services themselves are in the files EmulationInternals.h lists.
#include "EmulationInternals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace uefi {

namespace {

// Set at the end of a successful constructor and cleared by that emulation's destructor; the
// service thunks reach all their state through it.
Emulation *gActive = nullptr;

}  // namespace

// Reflected CRC-32: the start value is all ones, each byte is XORed in, eight shift steps follow,
// and the result is inverted at the end. The term 0u - (crc & 1) is all ones when the low bit is
// set and zero otherwise, so the polynomial is XORed in only then. For "123456789" the result is
// 0xCBF43926.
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

Emulation *ActiveEmulation() { return gActive; }

// Aborts rather than returning, so a service called without an emulation never runs against
// missing state.
Emulation &Emulation::Impl::Active(const char *service) {
  if (gActive == nullptr) {
    std::fprintf(stderr, "UEFI service %s called with no active emulation\n", service);
    std::abort();
  }
  return *gActive;
}

void Emulation::Impl::UsageError(Emulation &e, std::string text) { e.state_->usageErrors.push_back(std::move(text)); }

// Must follow every change to the system table, because the header CRC covers its fields. The
// vector's data pointer can move when entries are added, so it is re-read here. An empty list
// gives a null pointer.
void Emulation::Impl::SealSystemTable(Emulation &e) {
  auto &tables = e.state_->configurationTables;
  e.systemTable_.NumberOfTableEntries = tables.size();
  e.systemTable_.ConfigurationTable = tables.empty() ? nullptr : tables.data();
  SealTableHeader(e.systemTable_);
}

// The check comes first, so a rejected emulation builds nothing. gActive is set last, so a throw
// partway through leaves no active pointer to a half-built object.
Emulation::Emulation(VariableStore &variables, board::Trace *trace)
    : variables_(variables), trace_(trace), state_(std::make_unique<State>()) {
  if (gActive != nullptr) {
    throw std::logic_error("another UEFI emulation is active");
  }
  Impl::BuildServiceTables(*this);

  EFI_SYSTEM_TABLE &st = systemTable_;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = kUefiRevision;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st.FirmwareVendor = state_->firmwareVendor.data();
  st.FirmwareRevision = 0x00010000;
  st.ConsoleInHandle = nullptr;
  st.ConIn = nullptr;
  // One console for output and errors; its handle is valid but carries no
  // protocols, so handle searches do not see it.
  st.ConsoleOutHandle = Impl::NewHandle(*this);
  st.ConOut = state_->console.protocol();
  st.StandardErrorHandle = st.ConsoleOutHandle;
  st.StdErr = state_->console.protocol();
  st.RuntimeServices = &runtimeServices_;
  st.BootServices = &bootServices_;
  Impl::SealSystemTable(*this);
  gActive = this;
}

// Clears the slot only when it still names this emulation.
Emulation::~Emulation() {
  if (gActive == this) {
    gActive = nullptr;
  }
}

// Keeps at most one entry per GUID. Removing a GUID that is absent changes nothing but still
// reseals the table.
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

// Only the system table fields are cleared. The header is resealed so its CRC matches the nulls.
void Emulation::removeConsole() {
  systemTable_.ConsoleOutHandle = nullptr;
  systemTable_.ConOut = nullptr;
  systemTable_.StandardErrorHandle = nullptr;
  systemTable_.StdErr = nullptr;
  Impl::SealSystemTable(*this);
}

const std::vector<std::string> &Emulation::usageErrors() const { return state_->usageErrors; }

}  // namespace uefi
