// The firmware volume protocol of the emulated volumes. ReadSection finds the file
// by name and, in it, the section of the asked type and instance (instance 0 is the
// first section of that type); a file of type EFI_FV_FILETYPE_RAW holds plain data,
// not sections, so no section is found in it. With *Buffer NULL the volume allocates
// the buffer from the emulation's boot-services pool, where the caller frees it with
// FreePool; with a buffer of the caller's, as much as fits is copied.
#include "Uefi/FirmwareVolumes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Board/Board.h"
#include "EmulationInternals.h"

namespace uefi {

namespace {

// The volumes that exist, to tell a protocol of theirs from any other pointer.
std::vector<FirmwareVolume *> &Volumes() {
  static std::vector<FirmwareVolume *> volumes;
  return volumes;
}

}  // namespace

struct FirmwareVolume::Impl {
  static FirmwareVolume *Find(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self) {
    for (FirmwareVolume *volume : Volumes()) {
      if (&volume->protocol_ == self) {
        return volume;
      }
    }
    return nullptr;
  }

  static EFI_STATUS Unsupported(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const char *member) {
    FirmwareVolume *volume = Find(self);
    if (volume == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    volume->unsupportedCalls_.emplace_back(member);
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *nameGuid,
                                       EFI_SECTION_TYPE sectionType, UINTN sectionInstance, void **buffer,
                                       UINTN *bufferSize, UINT32 *authenticationStatus) {
    FirmwareVolume *volume = Find(self);
    if (volume == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return volume->readSection(nameGuid, sectionType, sectionInstance, buffer, bufferSize, authenticationStatus);
  }

  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, EFI_FV_ATTRIBUTES *) {
    return Unsupported(self, "GetVolumeAttributes");
  }
  static EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, EFI_FV_ATTRIBUTES *) {
    return Unsupported(self, "SetVolumeAttributes");
  }
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *, void **, UINTN *,
                                    EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
    return Unsupported(self, "ReadFile");
  }
  static EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, UINT32, EFI_FV_WRITE_POLICY,
                                     EFI_FV_WRITE_FILE_DATA *) {
    return Unsupported(self, "WriteFile");
  }
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, void *, EFI_FV_FILETYPE *,
                                       EFI_GUID *, EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
    return Unsupported(self, "GetNextFile");
  }
  static EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *, UINTN *, void *) {
    return Unsupported(self, "GetInfo");
  }
  static EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *, UINTN,
                                   const void *) {
    return Unsupported(self, "SetInfo");
  }
};

FirmwareVolume::FirmwareVolume(std::vector<FirmwareFile> files)
    // The members in the protocol's order. KeySize 0: no file walk, so no key; no
    // parent handle: a volume of the flash itself, in no file of another volume.
    : protocol_{&Impl::GetVolumeAttributes, &Impl::SetVolumeAttributes, &Impl::ReadFile, &Impl::ReadSection,
                &Impl::WriteFile, &Impl::GetNextFile, 0, nullptr, &Impl::GetInfo, &Impl::SetInfo},
      files_(std::move(files)) {
  for (size_t i = 0; i < files_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (EfiGuidEqual(files_[i].name, files_[j].name)) {
        throw std::invalid_argument("a firmware volume holds file " + GuidToString(files_[i].name) + " twice");
      }
    }
  }
  Volumes().push_back(this);
}

FirmwareVolume::~FirmwareVolume() { std::erase(Volumes(), this); }

EFI_STATUS FirmwareVolume::install(Emulation &emulation) {
  handle_ = nullptr;
  return emulation.installProtocol(gEfiFirmwareVolume2ProtocolGuid, &protocol_, &handle_);
}

const FirmwareSection *FirmwareVolume::findSection(const EFI_GUID &name, EFI_SECTION_TYPE type,
                                                   UINTN instance) const {
  auto file = std::find_if(files_.begin(), files_.end(),
                           [&](const FirmwareFile &candidate) { return EfiGuidEqual(candidate.name, name); });
  if (file == files_.end() || file->type == EFI_FV_FILETYPE_RAW) {
    return nullptr;
  }
  for (const FirmwareSection &section : file->sections) {
    if (section.type == type) {
      if (instance == 0) {
        return &section;
      }
      --instance;
    }
  }
  return nullptr;
}

EFI_STATUS FirmwareVolume::readSection(const EFI_GUID *name, EFI_SECTION_TYPE type, UINTN instance, void **buffer,
                                       UINTN *bufferSize, UINT32 *authenticationStatus) {
  const bool callerBuffer = buffer != nullptr && *buffer != nullptr;
  ReadSectionCall call{name != nullptr ? *name : EFI_GUID{}, type, instance, callerBuffer,
                       bufferSize != nullptr ? *bufferSize : 0, EFI_SUCCESS};
  Emulation &emulation = Emulation::Impl::Active("ReadSection");

  EFI_STATUS &status = call.status;
  const FirmwareSection *section = nullptr;
  if (readFailure_ != EFI_SUCCESS) {
    status = readFailure_;
  } else if (name == nullptr || buffer == nullptr || bufferSize == nullptr || authenticationStatus == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if ((section = findSection(*name, type, instance)) == nullptr) {
    status = EFI_NOT_FOUND;  // no such file, or no such section in it
  } else {
    const size_t size = section->data.size();
    size_t copied = size;
    if (!callerBuffer) {
      *buffer = Emulation::Impl::PoolAllocate(emulation, EfiBootServicesData, size);
      if (*buffer == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
      }
    } else if (*bufferSize < size) {
      copied = *bufferSize;
      status = EFI_WARN_BUFFER_TOO_SMALL;  // the caller's buffer holds the start of the data
    }
    if (status != EFI_OUT_OF_RESOURCES) {
      if (copied != 0) {
        std::memcpy(*buffer, section->data.data(), copied);
      }
      *bufferSize = size;
      *authenticationStatus = section->authenticationStatus;
    }
  }

  readSectionCalls_.push_back(call);
  if (board::Trace *trace = Emulation::Impl::TraceOf(emulation); trace != nullptr) {
    trace->service("ReadSection " + GuidToString(call.file) + " " + board::Hex(type) + " " + std::to_string(instance) +
                   " -> " + StatusName(status));
  }
  return status;
}

}  // namespace uefi
