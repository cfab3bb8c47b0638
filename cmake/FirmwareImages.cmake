# The PE32+ images. Objects are compiled for the UEFI target, then linked by
# lld-link as subsystem 11 (EFI boot-service driver) with no default libraries, so
# any call into a C library or soft-float helper fails the link.
#
# Built for size (-Oz gives a smaller image than -Os here) with the small code
# model: code reaches every global relative to the instruction pointer, so the
# image runs wherever the firmware's loader puts it; base relocations are needed
# only for addresses stored in data (the fan driver stores none; the EC update
# driver's device list and flash operation table hold function addresses). Each
# function and object gets its own section, so that the link keeps only what the
# entry point reaches (/opt:ref) and folds identical ones (/opt:icf).
set(UEFI_TARGET_FLAGS
  ${DRIVER_FREESTANDING_FLAGS}
  --target=x86_64-unknown-windows -Oz -mno-red-zone -mno-stack-arg-probe -mno-sse -mno-mmx -mno-80387
  -fno-stack-protector -ffunction-sections -fdata-sections)

# add_uefi_image(NAME ENTRY OUTPUT_DIR sources... [SUBSYSTEM kind]): NAME.efi in
# OUTPUT_DIR, entered at the symbol ENTRY; a boot-service driver (subsystem 11) unless
# SUBSYSTEM names another lld-link subsystem (efi_application for a test-only
# application, subsystem 10).
function(add_uefi_image NAME ENTRY OUTPUT_DIR)
  cmake_parse_arguments(IMG "" "SUBSYSTEM" "" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  add_library(${NAME}Objects OBJECT ${IMG_UNPARSED_ARGUMENTS})
  target_include_directories(${NAME}Objects PRIVATE ${DRIVER_INCLUDE_DIRS})
  target_compile_options(${NAME}Objects PRIVATE ${UEFI_TARGET_FLAGS})
  set(out ${OUTPUT_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${LLD_LINK} /nologo /subsystem:${IMG_SUBSYSTEM} /entry:${ENTRY}
            /machine:x64 /nodefaultlib /dynamicbase /opt:ref,icf /debug:none /out:${out}
            $<TARGET_OBJECTS:${NAME}Objects>
    DEPENDS ${NAME}Objects $<TARGET_OBJECTS:${NAME}Objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${NAME}.efi")
  add_custom_target(${NAME} ALL DEPENDS ${out})
endfunction()

# A driver of the product: its image goes to the top of the image folder.
function(add_uefi_driver NAME ENTRY)
  add_uefi_image(${NAME} ${ENTRY} ${CMAKE_BINARY_DIR} ${ARGN})
endfunction()

set(FIRMWARE_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../Library/IoLibX64/IoLibX64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Library/IoLibX64/MemIntrinsics.cpp)

add_uefi_driver(FanControlDxe FanControlEntryPoint ${FAN_CONTROL_DXE_SOURCES} ${FIRMWARE_LIBRARY_SOURCES})
add_uefi_driver(EcUpdateDxe EcUpdateEntryPoint ${EC_UPDATE_DXE_SOURCES} ${FIRMWARE_LIBRARY_SOURCES})

# Images that only the tests use (Tests/Firmware/*/): built in the same step, into the
# image folder's test/ subfolder, apart from the product's images.
set(FIRMWARE_TEST_IMAGE_DIR ${CMAKE_BINARY_DIR}/test)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../Tests/Firmware/FvDispatch ${CMAKE_BINARY_DIR}/test-build)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../Tests/Firmware/EngineProbe ${CMAKE_BINARY_DIR}/engine-probe-build)
