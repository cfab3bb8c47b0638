// Boot services, runtime services, the system table and the simple text output
// protocol, written from the UEFI Specification ("EFI System Table", "Services —
// Boot Services", "Services — Runtime Services", "Console Support"). Members are
// declared in the standard's order; the offsets checked at the end are the ones the
// standard's x64 layout gives, so a misplaced member cannot build.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>

// ---- Task priority levels and events ----
#define TPL_APPLICATION 4
// A notification function runs only while the current level is below its own. Code that raises to
// TPL_NOTIFY (16) therefore holds back callbacks registered at TPL_CALLBACK (8) until it restores
// the previous level.
#define TPL_CALLBACK    8
#define TPL_NOTIFY      16
#define TPL_HIGH_LEVEL  31

// Event type values for CreateEvent and CreateEventEx. The last two are complete types, not single
// bits. 0x201 already includes EVT_NOTIFY_SIGNAL (0x200). 0x60000202 is EVT_RUNTIME (0x40000000) |
// EVT_NOTIFY_SIGNAL (0x200) plus bits 0x20000000 and 0x2.
#define EVT_TIMER                         0x80000000U
#define EVT_RUNTIME                       0x40000000U
#define EVT_NOTIFY_WAIT                   0x00000100U
#define EVT_NOTIFY_SIGNAL                 0x00000200U
#define EVT_SIGNAL_EXIT_BOOT_SERVICES     0x00000201U
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

// Callback stored with an event at creation. Context is the NotifyContext pointer given then,
// handed back on each call.
typedef void(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN void *Context);

// How SetTimer treats TriggerTime, which is counted in 100 ns units. TimerCancel stops the timer,
// TimerPeriodic fires every TriggerTime units, and TimerRelative fires once after TriggerTime
// units.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

// How AllocatePages reads *Memory on input. AllocateAnyPages ignores it, AllocateMaxAddress takes
// it as the highest address allowed, and AllocateAddress takes it as the exact address required.
// MaxAllocateType is a bound, not a type.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

// Search mode for LocateHandle and LocateHandleBuffer. AllHandles ignores Protocol and SearchKey.
// ByRegisterNotify takes as SearchKey the Registration that RegisterProtocolNotify returned, and
// yields handles installed since the last such call. ByProtocol matches Protocol.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// Type is 4 bytes but PhysicalStart needs 8-byte alignment, so 4 padding bytes follow Type and the
// struct is 40 bytes. Walk a memory map by the DescriptorSize that GetMemoryMap returns, not by
// sizeof, because entries may be larger than this struct.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32               Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS  VirtualStart;
  UINT64               NumberOfPages;
  UINT64               Attribute;
};

// Header of one device-path node. Length is a two-byte little-endian array rather than a UINT16,
// so the struct has alignment 1 and can be read at any byte offset in a packed path. For example,
// bytes {0x04, 0x00} give length 4, which is the header alone.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

// One entry of the array OpenProtocolInformation allocates. It records which agent opened the
// protocol on which controller, with which attributes and how often.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32     Attributes;
  UINT32     OpenCount;
};

struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32   HeaderSize;
  UINT32   Flags;
  UINT32   CapsuleImageSize;
};

// ---- Boot services ----
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef void(EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
// Pages are 4 KiB each, so 3 pages reserve 12288 bytes. *Memory is read according to the
// allocation type and, on success, receives the start address.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
                                               IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
// If *MemoryMapSize is too small, the call returns EFI_BUFFER_TOO_SMALL and sets it to the size
// needed, so the usual pattern is to call twice. The MapKey returned must match the latest map
// when it is passed to ExitBootServices.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                               OUT UINTN *MapKey, OUT UINTN *DescriptorSize,
                                               OUT UINT32 *DescriptorVersion);
// Size is in bytes and *Buffer receives memory of type PoolType. Give the same pointer back to
// FreePool.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(IN void *Buffer);
// NotifyFunction is called at NotifyTpl when the event is signalled (EVT_NOTIFY_SIGNAL) or waited
// on (EVT_NOTIFY_WAIT). *Event receives the handle, which is later given to CloseEvent.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                             IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                             IN void *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(IN EFI_EVENT Event);
// When *Handle is NULL, a new handle is created and returned through it; otherwise the protocol is
// added to the handle given.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle, IN const EFI_GUID *Protocol,
                                                           IN EFI_INTERFACE_TYPE InterfaceType, IN void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                                             IN void *OldInterface, IN void *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                                             IN void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                                OUT void **Interface);
// Event is signalled each time an interface for Protocol is installed. *Registration receives a
// key to use with LocateHandle ByRegisterNotify or with LocateProtocol, to find the interface that
// was just added.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(IN const EFI_GUID *Protocol, IN EFI_EVENT Event,
                                                         OUT void **Registration);
// *BufferSize is in bytes. If it is too small, the call returns EFI_BUFFER_TOO_SMALL and sets it
// to the size needed, so a first call with size 0 finds the length.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                              IN const EFI_GUID *Protocol OPTIONAL, IN void *SearchKey OPTIONAL,
                                              IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(IN const EFI_GUID *Protocol,
                                                   IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   OUT EFI_HANDLE *Device);
// Adds or replaces the system table's entry for Guid; a NULL Table removes it. Readers find the
// entry by matching VendorGuid in ConfigurationTable.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN const EFI_GUID *Guid, IN void *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                           IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN void *SourceBuffer OPTIONAL,
                                           IN UINTN SourceSize, OUT EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize,
                                            OUT CHAR16 **ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize,
                                     IN CHAR16 *ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(OUT UINT64 *Count);
// Busy-waits at least the given number of microseconds; 1000 gives one millisecond.
typedef EFI_STATUS(EFIAPI *EFI_STALL)(IN UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize,
                                                   IN CHAR16 *WatchdogData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                   IN EFI_HANDLE *DriverImageHandle OPTIONAL,
                                                   IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL,
                                                   IN BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                      IN EFI_HANDLE DriverImageHandle OPTIONAL,
                                                      IN EFI_HANDLE ChildHandle OPTIONAL);
// Attributes select how the interface is opened and whether *Interface is returned. Opens made by
// AgentHandle are undone with CloseProtocol using the same Handle, Protocol, AgentHandle and
// ControllerHandle.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                              OUT void **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
                                              IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                               IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                                          OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          OUT UINTN *EntryCount);
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer,
                                                     OUT UINTN *ProtocolBufferCount);
// Unlike LocateHandle, this call allocates *Buffer from pool, and the caller frees it with
// FreePool. *NoHandles counts handles, not bytes.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     IN const EFI_GUID *Protocol OPTIONAL,
                                                     IN void *SearchKey OPTIONAL, OUT UINTN *NoHandles,
                                                     OUT EFI_HANDLE **Buffer);
// Returns the first installed interface for Protocol. With a Registration from
// RegisterProtocolNotify, it returns the next interface installed since the previous such call, or
// EFI_NOT_FOUND when there is none.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(IN const EFI_GUID *Protocol, IN void *Registration OPTIONAL,
                                                OUT void **Interface);
// The variable arguments are pairs of a protocol GUID pointer and an interface pointer, and the
// list ends with a single NULL.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN OUT EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(IN void *Data, IN UINTN DataSize, OUT UINT32 *Crc32);
// CopyMem copies correctly even when the two regions overlap. SetMem takes Size before Value, the
// reverse of memset's order, so swapped arguments still compile.
typedef void(EFIAPI *EFI_COPY_MEM)(IN void *Destination, IN const void *Source, IN UINTN Length);
typedef void(EFIAPI *EFI_SET_MEM)(IN void *Buffer, IN UINTN Size, IN UINT8 Value);
// Like CreateEvent, but an event created with an EventGroup is signalled together with every other
// event of that group.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                                IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                                IN const void *NotifyContext OPTIONAL,
                                                IN const EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);

#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL  // "BOOTSERV"

// Drivers call through this table by fixed offsets, so the member order must match the x64 layout
// exactly. After the 24-byte Hdr, the member at index n sits at 0x18 + 8*n. AllocatePool, at index
// 5, is at 0x40, and InstallProtocolInterface, at index 13, is at 0x80.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL    RaiseTPL;
  EFI_RESTORE_TPL  RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES     FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL  AllocatePool;
  EFI_FREE_POOL      FreePool;
  EFI_CREATE_EVENT   CreateEvent;
  EFI_SET_TIMER      SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT   SignalEvent;
  EFI_CLOSE_EVENT    CloseEvent;
  EFI_CHECK_EVENT    CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE   InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL              HandleProtocol;
  // Unused slot that keeps the layout. Without it, RegisterProtocolNotify and every later member
  // would move down 8 bytes, and the 0xA8 assert would fail.
  void                            *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY     RegisterProtocolNotify;
  EFI_LOCATE_HANDLE                LocateHandle;
  EFI_LOCATE_DEVICE_PATH           LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE  InstallConfigurationTable;
  EFI_IMAGE_LOAD         LoadImage;
  EFI_IMAGE_START        StartImage;
  EFI_EXIT               Exit;
  EFI_IMAGE_UNLOAD       UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL                    Stall;
  EFI_SET_WATCHDOG_TIMER       SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER    ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  EFI_OPEN_PROTOCOL             OpenProtocol;
  EFI_CLOSE_PROTOCOL            CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  EFI_PROTOCOLS_PER_HANDLE  ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER  LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL       LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES   InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM        CopyMem;
  EFI_SET_MEM         SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// ---- Runtime services ----
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(OUT EFI_TIME *Time, OUT EFI_TIME_CAPABILITIES *Capabilities OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(IN EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(IN BOOLEAN Enable, IN EFI_TIME *Time OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(IN UINTN MemoryMapSize, IN UINTN DescriptorSize,
                                                        IN UINT32 DescriptorVersion,
                                                        IN EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(IN UINTN DebugDisposition, IN OUT void **Address);
// *DataSize is in bytes. If it is too small, the call returns EFI_BUFFER_TOO_SMALL and sets it to
// the size needed; on success it receives the data's length. Pass Attributes as NULL if the
// attributes are not wanted.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(IN const CHAR16 *VariableName, IN const EFI_GUID *VendorGuid,
                                             OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
                                             OUT void *Data OPTIONAL);
// Each call takes the previous name and GUID and overwrites them with the next variable's.
// *VariableNameSize is the buffer size in bytes and grows on EFI_BUFFER_TOO_SMALL. EFI_NOT_FOUND
// ends the walk.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(IN OUT UINTN *VariableNameSize, IN OUT CHAR16 *VariableName,
                                                       IN OUT EFI_GUID *VendorGuid);
// A DataSize of 0, without EFI_VARIABLE_APPEND_WRITE, deletes the variable instead of storing
// empty data.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(IN const CHAR16 *VariableName, IN const EFI_GUID *VendorGuid,
                                             IN UINT32 Attributes, IN UINTN DataSize, IN const void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(OUT UINT32 *HighCount);
// Resets or powers off the platform and does not return to its caller.
typedef void(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                       IN void *ResetData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount,
                                               IN EFI_PHYSICAL_ADDRESS ScatterGatherList OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           IN UINTN CapsuleCount, OUT UINT64 *MaximumCapsuleSize,
                                                           OUT EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(IN UINT32 Attributes, OUT UINT64 *MaximumVariableStorageSize,
                                                    OUT UINT64 *RemainingVariableStorageSize,
                                                    OUT UINT64 *MaximumVariableSize);

#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL  // "RUNTSERV"

// Same fixed layout as the boot services: 14 function pointers after the 24-byte Hdr. GetVariable,
// at index 6, is at 0x48, and the size is 0x18 + 14*8 = 0x88.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME                GetTime;
  EFI_SET_TIME                SetTime;
  EFI_GET_WAKEUP_TIME         GetWakeupTime;
  EFI_SET_WAKEUP_TIME         SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER         ConvertPointer;
  EFI_GET_VARIABLE            GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME  GetNextVariableName;
  EFI_SET_VARIABLE            SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM             ResetSystem;
  EFI_UPDATE_CAPSULE             UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO        QueryVariableInfo;
};

// ---- Console output ----
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Every member takes its own protocol instance as This, unlike the plain-function protocols of
// this project.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
// String is a NUL-terminated CHAR16 string.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN const CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_TEST_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN const CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_QUERY_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber,
                                                OUT UINTN *Columns, OUT UINTN *Rows);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Attribute);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_CLEAR_SCREEN)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Column,
                                                         IN UINTN Row);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_ENABLE_CURSOR)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN Visible);

// Current console state that the protocol's Mode pointer exposes. Five INT32 fields put CursorRow
// at 0x10 and CursorVisible at 0x14, and padding brings the struct to 24 bytes.
struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32   MaxMode;
  INT32   Mode;
  INT32   Attribute;
  INT32   CursorColumn;
  INT32   CursorRow;
  BOOLEAN CursorVisible;
};

// Nine function pointers fill offsets 0x00 through 0x40, so Mode falls at 0x48.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET               Reset;
  EFI_TEXT_STRING              OutputString;
  EFI_TEXT_TEST_STRING         TestString;
  EFI_TEXT_QUERY_MODE          QueryMode;
  EFI_TEXT_SET_MODE            SetMode;
  EFI_TEXT_SET_ATTRIBUTE       SetAttribute;
  EFI_TEXT_CLEAR_SCREEN        ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR       EnableCursor;
  SIMPLE_TEXT_OUTPUT_MODE     *Mode;
};

// Text attributes.
#define EFI_BLACK        0x00
// Foreground colours 0 to 15, held in bits 3:0 of an attribute.
#define EFI_BLUE         0x01
#define EFI_GREEN        0x02
#define EFI_CYAN         0x03
#define EFI_RED          0x04
#define EFI_MAGENTA      0x05
#define EFI_BROWN        0x06
#define EFI_LIGHTGRAY    0x07
#define EFI_DARKGRAY     0x08
#define EFI_LIGHTBLUE    0x09
#define EFI_LIGHTGREEN   0x0A
#define EFI_LIGHTCYAN    0x0B
#define EFI_LIGHTRED     0x0C
#define EFI_LIGHTMAGENTA 0x0D
#define EFI_YELLOW       0x0E
#define EFI_WHITE        0x0F
// Background colours, already in bits 6:4.
#define EFI_BACKGROUND_BLACK     0x00
// These already contain the shift, so OR them straight into a foreground value. EFI_YELLOW |
// EFI_BACKGROUND_BLUE gives 0x1E.
#define EFI_BACKGROUND_BLUE      0x10
#define EFI_BACKGROUND_GREEN     0x20
#define EFI_BACKGROUND_CYAN      0x30
#define EFI_BACKGROUND_RED       0x40
#define EFI_BACKGROUND_MAGENTA   0x50
#define EFI_BACKGROUND_BROWN     0x60
#define EFI_BACKGROUND_LIGHTGRAY 0x70
// Shifts Background itself, so it takes the unshifted values 0 to 7 such as EFI_BLUE.
// EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE) = 0x0E | 0x10 = 0x1E. Passing EFI_BACKGROUND_BLUE instead
// would give 0x10 << 4 = 0x100, outside the attribute byte.
#define EFI_TEXT_ATTR(Foreground, Background) ((Foreground) | ((Background) << 4))

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;  // never used by the drivers

// ---- Configuration table and system table ----
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void    *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL  // "IBI SYST"

// Hdr takes 0x18 bytes and FirmwareVendor follows at 0x18. FirmwareRevision at 0x20 is 4 bytes, so
// 4 padding bytes put ConsoleInHandle at 0x28. Each later pointer adds 8: ConOut at 0x40,
// RuntimeServices at 0x58 and ConfigurationTable at 0x70, for a size of 0x78. NumberOfTableEntries
// counts the entries at ConfigurationTable.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER                 Hdr;
  CHAR16                          *FirmwareVendor;
  UINT32                           FirmwareRevision;
  EFI_HANDLE                       ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL  *ConIn;
  EFI_HANDLE                       ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE                       StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES            *RuntimeServices;
  EFI_BOOT_SERVICES               *BootServices;
  UINTN                            NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE         *ConfigurationTable;
};

// Signature of every driver's entry point. It uses the same calling convention as the services it
// calls, and the loader passes the image's handle and the system table.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// ---- Layout checks: byte offsets of the x64 tables as the UEFI Specification gives them ----
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 0x18);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);

// The asserts spot-check the offsets drivers call through. The last one, 0x178, is 0x18 + 44*8 for
// the 44 slots after Hdr, including Reserved.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, SignalEvent) == 0x68);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateHandle) == 0xB0);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CopyMem) == 0x160);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, SetMem) == 0x168);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 0x40);
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 0x50);
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);

static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08);
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 0x28);
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 0x30);
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 0x38);
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 0x48);
// Four INT32 fields of 4 bytes each precede CursorRow.
static_assert(__builtin_offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow) == 0x10);
