// The platform's variable store with the GetVariable/SetVariable rules of the
// UEFI Specification ("Variable Services"), and those two services.
#include "EmulationInternals.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace uefi {

namespace {

// A set call carrying neither of these bits is a deletion.
constexpr uint32_t kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Any bit outside this set makes set return EFI_INVALID_PARAMETER.
constexpr uint32_t kDefinedAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// Writes that need signed payloads or the hardware error record area; this
// platform's store has neither.
constexpr uint32_t kNotEmulated = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// GUIDs order as their registry text does: that text is fixed-width uppercase hex
// of Data1, Data2, Data3 and the Data4 bytes, so comparing the fields in that
// order gives the same result without formatting.
auto GuidFields(const EFI_GUID &g) {
  // The tuple compares lexicographically, one field after another, with the Data4 bytes compared
  // as unsigned values.
  return std::make_tuple(g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                         g.Data4[5], g.Data4[6], g.Data4[7]);
}

}  // namespace

// Orders keys by GUID first, then by name as a sequence of UTF-16 code units, so "A" < "AB" < "B"
// within one GUID.
bool VariableStore::Key::operator<(const Key &other) const {
  const auto a = GuidFields(guid);
  const auto b = GuidFields(other.guid);
  if (a != b) {
    return a < b;
  }
  return name < other.name;
}

// Inserts or replaces attributes and data together, bypassing every check that set applies.
void VariableStore::put(std::u16string_view name, const EFI_GUID &guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
  vars_[Key{std::u16string(name), guid}] = Variable{attributes, std::move(data)};
}

const Variable *VariableStore::find(std::u16string_view name, const EFI_GUID &guid) const {
  auto it = vars_.find(Key{std::u16string(name), guid});
  return it == vars_.end() ? nullptr : &it->second;
}

// True only when an entry with this name and GUID was removed.
bool VariableStore::erase(std::u16string_view name, const EFI_GUID &guid) {
  return vars_.erase(Key{std::u16string(name), guid}) != 0;
}

// Copies each entry's name, GUID and variable in the store's iteration order.
std::vector<VariableStore::Entry> VariableStore::list() const {
  std::vector<Entry> out;
  out.reserve(vars_.size());
  for (const auto &[key, variable] : vars_) {
    out.push_back(Entry{key.name, key.guid, variable});
  }
  return out;
}

void VariableStore::reboot() {
  // Keeps only the variables marked EFI_VARIABLE_NON_VOLATILE; every volatile variable is dropped.
  std::erase_if(vars_, [](const auto &item) { return (item.second.attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
}

EFI_STATUS VariableStore::get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                              void *data) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Variable *variable = find(name, *guid);
  if (variable == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN size = variable->data.size();
  // A caller may probe with *dataSize 0 and data null. For a 12-byte variable and *dataSize 8,
  // this sets *dataSize to 12, returns EFI_BUFFER_TOO_SMALL and copies nothing.
  if (*dataSize < size) {
    *dataSize = size;
    if (attributes != nullptr) {
      *attributes = variable->attributes;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  // This is reached only when the size suffices, so even a zero-byte variable read with data null
  // returns EFI_INVALID_PARAMETER.
  if (data == nullptr) {
    return EFI_INVALID_PARAMETER;  // the buffer would have been large enough
  }
  // On success *dataSize shrinks to the stored size, for example 64 in and 12 out.
  std::memcpy(data, variable->data.data(), size);
  *dataSize = size;
  if (attributes != nullptr) {
    *attributes = variable->attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize,
                              const void *data) {
  // The checks run in order: pointers and an empty name, undefined bits, non-emulated bits,
  // deletion, then the attribute match. An unknown bit therefore outranks an authenticated-write
  // bit.
  if (name == nullptr || guid == nullptr || name[0] == 0 || (dataSize != 0 && data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & ~kDefinedAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & kNotEmulated) != 0) {
    return EFI_UNSUPPORTED;
  }
  Key key{name, *guid};
  auto it = vars_.find(key);

  // Without any access attribute the call deletes the variable.
  if ((attributes & kAccess) == 0) {
    // Deleting by clearing the access bits skips the attribute match below, so an existing
    // variable is erased whatever its stored attributes; a missing one gives EFI_NOT_FOUND.
    if (it == vars_.end()) {
      return EFI_NOT_FOUND;
    }
    vars_.erase(it);
    return EFI_SUCCESS;
  }
  // Runtime access implies boot-service access.
  if ((attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    // For example, EFI_VARIABLE_RUNTIME_ACCESS without EFI_VARIABLE_BOOTSERVICE_ACCESS ends here.
    return EFI_INVALID_PARAMETER;
  }
  // APPEND_WRITE applies to this call only and is never stored. A variable created by appending
  // therefore matches later plain writes that use the same other bits.
  const uint32_t stored = attributes & ~static_cast<uint32_t>(EFI_VARIABLE_APPEND_WRITE);
  // An existing variable can be rewritten or extended only with identical attributes; for example,
  // a BS|RT write to an NV|BS|RT variable is rejected rather than changing its volatility.
  if (it != vars_.end() && it->second.attributes != stored) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);

  if ((attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    // Returns before the existence check, so appending zero bytes creates no variable, even when
    // none exists.
    if (dataSize == 0) {
      return EFI_SUCCESS;  // appending nothing leaves the variable as it is
    }
    if (it == vars_.end()) {
      // Appending to an absent variable creates it with just these bytes.
      vars_.emplace(std::move(key), Variable{stored, std::vector<uint8_t>(bytes, bytes + dataSize)});
    } else {
      it->second.data.insert(it->second.data.end(), bytes, bytes + dataSize);
    }
    return EFI_SUCCESS;
  }
  // A plain zero-byte write deletes the variable like clearing the access bits, but only once the
  // attribute match above has passed.
  if (dataSize == 0) {
    if (it == vars_.end()) {
      return EFI_NOT_FOUND;
    }
    vars_.erase(it);
    return EFI_SUCCESS;
  }
  // The new bytes replace the old data completely; the attributes are already known to equal the
  // stored ones.
  Variable variable{stored, std::vector<uint8_t>(bytes, bytes + dataSize)};
  if (it == vars_.end()) {
    vars_.emplace(std::move(key), std::move(variable));
  } else {
    it->second = std::move(variable);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::GetVariable(Emulation &e, const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                        UINTN *dataSize, void *data) {
  // Both service entry points pass the call to the emulation's variable store unchanged and return
  // its status as is.
  return e.variables_.get(name, guid, attributes, dataSize, data);
}

EFI_STATUS Emulation::Impl::SetVariable(Emulation &e, const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                        UINTN dataSize, const void *data) {
  return e.variables_.set(name, guid, attributes, dataSize, data);
}

}  // namespace uefi
