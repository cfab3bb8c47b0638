# The packages a firmware build takes, made by fvpack (Tools/fvpack) right after the
# images, into the image folder (build/default/firmware/):
#   FanControlDxe.ffs, EcUpdateDxe.ffs   each driver as an FFS file of type DRIVER
#   EcFirmwareImage.ffs                  the EC image as the FFS file the EC updater reads
#   ZorvBoard.fv                         a firmware volume holding the three
set(FIRMWARE_VERSION "1.0" CACHE STRING "Version text of the drivers' FFS version sections")
set(FIRMWARE_BUILD_NUMBER 1 CACHE STRING "Build number of the drivers' FFS version sections")
set(EC_IMAGE_FILE "" CACHE FILEPATH
    "The EC firmware image to package; empty: a generated stand-in of 0x3000 bytes for the tests")

if(EC_IMAGE_FILE)
  set(ec_image ${EC_IMAGE_FILE})
else()
  # The stand-in: test data, not EC firmware (Tests/Package/EcImageStandIn.cpp).
  add_executable(EcImageStandIn ${CMAKE_SOURCE_DIR}/Tests/Package/EcImageStandIn.cpp)
  set(ec_image ${FIRMWARE_IMAGE_DIR}/EcImageStandIn.bin)
  add_custom_command(OUTPUT ${ec_image} COMMAND EcImageStandIn ${ec_image} DEPENDS EcImageStandIn
                     COMMENT "Writing the stand-in EC image")
endif()

set(firmware_packages "")
foreach(driver FanControlDxe EcUpdateDxe)
  set(out ${FIRMWARE_IMAGE_DIR}/${driver}.ffs)
  add_custom_command(
    OUTPUT ${out}
    COMMAND fvpack driver ${FIRMWARE_IMAGE_DIR}/${driver}.efi -o ${out}
            --version ${FIRMWARE_VERSION} --build-number ${FIRMWARE_BUILD_NUMBER}
    DEPENDS fvpack firmware-images ${FIRMWARE_IMAGE_DIR}/${driver}.efi
    COMMENT "Packaging ${driver}.ffs")
  list(APPEND firmware_packages ${out})
endforeach()

set(out ${FIRMWARE_IMAGE_DIR}/EcFirmwareImage.ffs)
add_custom_command(OUTPUT ${out} COMMAND fvpack ec-image ${ec_image} -o ${out} DEPENDS fvpack ${ec_image}
                   COMMENT "Packaging EcFirmwareImage.ffs")
list(APPEND firmware_packages ${out})

set(volume ${FIRMWARE_IMAGE_DIR}/ZorvBoard.fv)
add_custom_command(OUTPUT ${volume} COMMAND fvpack volume ${firmware_packages} -o ${volume}
                   DEPENDS fvpack ${firmware_packages} COMMENT "Packaging ZorvBoard.fv")
add_custom_target(firmware-packages ALL DEPENDS ${volume})
