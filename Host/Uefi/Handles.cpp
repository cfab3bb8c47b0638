// Handles and protocols: protocol installation with registration notifies,
// HandleProtocol, LocateProtocol and the handle searches.
#include "EmulationInternals.h"

#include <algorithm>
#include <cstring>

namespace uefi {

// Handles, their protocol lists and the notify registrations live in the emulation's shared state,
// and every search here reads them. Installing a protocol adds it to the handle's list and to an
// install log, queues the install on each live registration for that GUID, marks that
// registration's event and then dispatches. LocateProtocol with a key and the ByRegisterNotify
// search take those queued installs oldest first. A search takes one only once its handles are
// actually given out, through Found::handedOut. Each handle is held by a unique_ptr, so the raw
// pointer given out as EFI_HANDLE does not move when more handles are added.
Emulation::Impl::Handle *Emulation::Impl::NewHandle(Emulation &e) {
  auto handle = std::make_unique<Handle>();
  Handle *raw = handle.get();
  e.state_->handles.push_back(std::move(handle));
  // The map holds each handle's pointer under itself, so FindHandle can tell a real handle from
  // any other pointer with one lookup.
  e.state_->handleByPointer.emplace(raw, raw);
  return raw;
}

// A null or unknown pointer yields nullptr, which every caller here turns into
// EFI_INVALID_PARAMETER.
Emulation::Impl::Handle *Emulation::Impl::FindHandle(Emulation &e, const void *pointer) {
  auto it = e.state_->handleByPointer.find(pointer);
  return it == e.state_->handleByPointer.end() ? nullptr : it->second;
}

// A dropped registration stays in the map but counts as absent, so its key no longer works for
// LocateProtocol or ByRegisterNotify.
Emulation::Impl::Registration *Emulation::Impl::FindRegistration(Emulation &e, const void *key) {
  auto it = e.state_->registrationByKey.find(key);
  return it == e.state_->registrationByKey.end() || it->second->dropped ? nullptr : it->second;
}

EFI_STATUS Emulation::Impl::InstallProtocolInterface(Emulation &e, EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                     EFI_INTERFACE_TYPE interfaceType, void *interface) {
  // Only native interfaces are taken, and a rejected call changes nothing.
  if (handle == nullptr || protocol == nullptr || interfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *target = nullptr;
  if (*handle != nullptr) {
    target = FindHandle(e, *handle);
    if (target == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A handle carries each GUID at most once: installing the same protocol on it again fails, and
    // neither the handle nor the log changes.
    for (const auto &[guid, existing] : target->protocols) {
      if (EfiGuidEqual(guid, *protocol)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  } else {
    // A null *handle asks for a new handle, and its value is written back so the caller learns it.
    target = NewHandle(e);
    *handle = target;
  }
  target->protocols.emplace_back(*protocol, interface);
  // One install record goes both to the log and to every matching registration's queue.
  const State::Install install{*protocol, target, interface};
  e.state_->installs.push_back(install);
  // Each live registration for this GUID gets the install, so two registrations for the same
  // protocol each see it once.
  for (auto &registration : e.state_->registrations) {
    if (!registration->dropped && EfiGuidEqual(registration->protocol, *protocol)) {
      registration->fresh.push_back(install);
      Mark(e, registration->event);
    }
  }
  // Dispatch comes only after the protocol is on the handle and every matching event is marked, so
  // whatever it runs finds the install already in place.
  Dispatch(e);
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::HandleProtocol(Emulation &e, EFI_HANDLE handle, const EFI_GUID *protocol,
                                           void **interface) {
  if (interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Whatever goes wrong, the caller is left with no interface.
  *interface = nullptr;
  Handle *target = FindHandle(e, handle);
  if (protocol == nullptr || target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &[guid, found] : target->protocols) {
    if (EfiGuidEqual(guid, *protocol)) {
      *interface = found;
      return EFI_SUCCESS;
    }
  }
  // The handle is known but lacks the protocol, and *interface was already cleared above.
  return EFI_UNSUPPORTED;
}

EFI_STATUS Emulation::Impl::RegisterProtocolNotify(Emulation &e, const EFI_GUID *protocol, EFI_EVENT eventHandle,
                                                   void **registrationKey) {
  if (protocol == nullptr || eventHandle == nullptr || registrationKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Event *event = FindEvent(e, eventHandle);
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The Registration's own address is the key given back; the map lets FindRegistration check a
  // key without walking the list.
  auto registration = std::make_unique<Registration>();
  registration->protocol = *protocol;
  registration->event = event;
  Registration *raw = registration.get();
  e.state_->registrations.push_back(std::move(registration));
  e.state_->registrationByKey.emplace(raw, raw);
  *registrationKey = raw;
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::LocateProtocol(Emulation &e, const EFI_GUID *protocol, void *key, void **interface) {
  if (protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With a key the answer is the oldest queued install, and it is used up: after one install, a
  // second call gets EFI_NOT_FOUND. A key registered for another GUID also gets EFI_NOT_FOUND and
  // leaves its queue as it is.
  if (key != nullptr) {
    Registration *registration = FindRegistration(e, key);
    if (registration == nullptr || registration->fresh.empty() || !EfiGuidEqual(registration->protocol, *protocol)) {
      *interface = nullptr;
      return EFI_NOT_FOUND;
    }
    *interface = registration->fresh.front().interface;
    registration->fresh.pop_front();
    return EFI_SUCCESS;
  }
  // Without a key, the earliest install of the GUID in the log wins.
  for (const auto &install : e.state_->installs) {
    if (EfiGuidEqual(install.protocol, *protocol)) {
      *interface = install.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

Emulation::Impl::Found Emulation::Impl::Search(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType,
                                               const EFI_GUID *protocol, void *searchKey) {
  Found found;
  switch (searchType) {
    case AllHandles:
      // Handles with no protocol, such as a fresh handle from createImageHandle, are left out.
      for (const auto &handle : e.state_->handles) {
        if (!handle->protocols.empty()) {
          found.handles.push_back(handle.get());
        }
      }
      break;
    case ByProtocol:
      if (protocol == nullptr) {
        found.status = EFI_INVALID_PARAMETER;
        return found;
      }
      // Handles come in install order, one for each install record of the GUID.
      for (const auto &install : e.state_->installs) {
        if (EfiGuidEqual(install.protocol, *protocol)) {
          found.handles.push_back(install.handle);
        }
      }
      break;
    case ByRegisterNotify: {
      if (searchKey == nullptr) {
        found.status = EFI_INVALID_PARAMETER;
        return found;
      }
      Registration *registration = FindRegistration(e, searchKey);
      if (registration != nullptr && !registration->fresh.empty()) {
        found.handles.push_back(registration->fresh.front().handle);  // one at a time
        // The entry is only marked here; handedOut removes it once the caller receives the handle,
        // so a call that fails keeps it queued.
        found.consume = registration;
      }
      break;
    }
    default:
      found.status = EFI_INVALID_PARAMETER;
      return found;
  }
  // Every kind of search that matched nothing, AllHandles included, ends in EFI_NOT_FOUND.
  found.status = found.handles.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  return found;
}

void Emulation::Impl::Found::handedOut() const {
  if (consume != nullptr) {
    consume->fresh.pop_front();
  }
}

EFI_STATUS Emulation::Impl::LocateHandle(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                         void *searchKey, UINTN *bufferSize, EFI_HANDLE *buffer) {
  const Found found = Search(e, searchType, protocol, searchKey);
  if (found.status != EFI_SUCCESS) {
    return found.status;
  }
  // Without a size there is nowhere to say how much the matches need; a search
  // that matched nothing has said all there is to say already.
  if (bufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A size that is too small reports the size the matches need and uses nothing up, so a retry
  // with a larger buffer gets the same registered handle.
  if (*bufferSize < found.bytes()) {
    *bufferSize = found.bytes();
    return EFI_BUFFER_TOO_SMALL;
  }
  // The buffer is checked only after the size, so a caller passing a null buffer with size 0 still
  // learns the needed size.
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(buffer, found.handles.data(), found.bytes());
  *bufferSize = found.bytes();
  found.handedOut();
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::LocateHandleBuffer(Emulation &e, EFI_LOCATE_SEARCH_TYPE searchType,
                                               const EFI_GUID *protocol, void *searchKey, UINTN *count,
                                               EFI_HANDLE **buffer) {
  if (count == nullptr || buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A search that fails hands back no handles and no buffer to free.
  *count = 0;
  *buffer = nullptr;
  const Found found = Search(e, searchType, protocol, searchKey);
  if (found.status != EFI_SUCCESS) {
    return found.status;
  }
  // If the allocation fails, nothing is used up, and the caller keeps the zero count and null
  // buffer set above.
  void *block = PoolAllocate(e, EfiBootServicesData, found.bytes());
  if (block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(block, found.handles.data(), found.bytes());
  *count = found.handles.size();
  *buffer = static_cast<EFI_HANDLE *>(block);
  found.handedOut();
  return EFI_SUCCESS;
}

EFI_HANDLE Emulation::createImageHandle() { return Impl::NewHandle(*this); }

// A null handle pointer means a new handle whose value is thrown away in local; a pointer to a
// null handle also gets a new handle, and the value is returned there.
EFI_STATUS Emulation::installProtocol(const EFI_GUID &protocol, void *interface, EFI_HANDLE *handle) {
  EFI_HANDLE local = nullptr;
  EFI_HANDLE *target = handle != nullptr ? handle : &local;
  return Impl::InstallProtocolInterface(*this, target, &protocol, EFI_NATIVE_INTERFACE, interface);
}

// Dropped registrations stay in the list, so only those still live are counted.
size_t Emulation::protocolNotifyCount() const {
  return static_cast<size_t>(std::count_if(state_->registrations.begin(), state_->registrations.end(),
                                           [](const auto &registration) { return !registration->dropped; }));
}

}  // namespace uefi
