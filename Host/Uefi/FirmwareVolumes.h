// Firmware volumes as the DXE core publishes them: a volume holds files, each
// named by a GUID and of a file type, and a file holds sections, each of a section
// type with its data. Installed in a boot, a volume carries
// EFI_FIRMWARE_VOLUME2_PROTOCOL on a handle of its own, where LocateHandleBuffer
// and HandleProtocol find it.
//
// ReadSection behaves as the PI Specification gives it, over sections kept as they
// are (no encapsulation section is opened in the search). The other members answer
// EFI_UNSUPPORTED and are recorded in unsupportedCalls(): no driver of the project
// reads whole files, walks a volume or writes one.
//
// A boot gets volumes from its test: build them, install each into the boot's
// emulation before the driver starts, and keep them until the boot ends.
//
//     uefi::FirmwareVolume volume({{kFileName, EFI_FV_FILETYPE_FREEFORM,
//                                   {{EFI_SECTION_RAW, {0x4B, 0x56}}}}});
//     volume.install(boot.uefi());
#pragma once

#include <Protocol/FirmwareVolume2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uefi {

class Emulation;

struct FirmwareSection {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> data;  // the section's contents, without its header
  // What ReadSection reports with this section's data (EFI_AUTH_STATUS_* bits of
  // the sections that enclose it; 0: none asked for a check).
  uint32_t authenticationStatus = 0;
};

struct FirmwareFile {
  EFI_GUID name;
  EFI_FV_FILETYPE type;
  std::vector<FirmwareSection> sections;  // in the file's order
};

class FirmwareVolume {
 public:
  // std::invalid_argument when two files share a name: a volume holds a file once.
  explicit FirmwareVolume(std::vector<FirmwareFile> files);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;  // the handle's interface is this object's
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  EFI_FIRMWARE_VOLUME2_PROTOCOL *interface() { return &protocol_; }
  const std::vector<FirmwareFile> &files() const { return files_; }

  // Installs the protocol on a new handle of `emulation`, as the DXE core does for
  // each volume it finds; the installation's status (handle() is the handle). The
  // volume must outlive the emulation's use of it.
  EFI_STATUS install(Emulation &emulation);
  EFI_HANDLE handle() const { return handle_; }

  // Every later ReadSection answers `status` (EFI_DEVICE_ERROR, EFI_ACCESS_DENIED
  // ...) without reading, allocating or writing anything; EFI_SUCCESS makes the
  // volume readable again. The calls are still logged.
  void failReadSection(EFI_STATUS status) { readFailure_ = status; }

  // One ReadSection call as the volume took it.
  struct ReadSectionCall {
    EFI_GUID file;  // all zero when the caller gave no name
    EFI_SECTION_TYPE type;
    UINTN instance;
    bool callerBuffer;  // *Buffer was not NULL: the caller's own buffer
    UINTN bufferSize;   // *BufferSize as passed in (ignored when the volume allocates)
    EFI_STATUS status;
  };
  const std::vector<ReadSectionCall> &readSectionCalls() const { return readSectionCalls_; }
  // The members called that the volume answers with EFI_UNSUPPORTED, by name.
  const std::vector<std::string> &unsupportedCalls() const { return unsupportedCalls_; }

  struct Impl;  // the protocol's members (FirmwareVolumes.cpp)

 private:
  friend struct Impl;
  EFI_STATUS readSection(const EFI_GUID *name, EFI_SECTION_TYPE type, UINTN instance, void **buffer,
                         UINTN *bufferSize, UINT32 *authenticationStatus);
  const FirmwareSection *findSection(const EFI_GUID &name, EFI_SECTION_TYPE type, UINTN instance) const;

  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  std::vector<FirmwareFile> files_;
  EFI_HANDLE handle_ = nullptr;
  EFI_STATUS readFailure_ = EFI_SUCCESS;
  std::vector<ReadSectionCall> readSectionCalls_;
  std::vector<std::string> unsupportedCalls_;
};

}  // namespace uefi
