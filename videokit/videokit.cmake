# The person-segmentation kit of the video engine's background effects, compiled in as
# ":/web/video/vendor/" (vision_bundle.js, wasm/, selfie_segmenter.tflite) in the library
# kt_videokit, which the program links (and the tests that run the effects).
#
# The packages come from videokit/package-lock.json through `npm ci` into the build tree; the
# model gets the metadata the kit's loader needs (RGB input, mean 0, std 255: flatc makes the
# buffer from selfie-metadata.json, kt_tflite_metadata puts it into the model). Everything made
# here stays in the build tree and is made again only when the lock file, the metadata or the
# tool change.
# Included from src/video, after kt_video exists.

set(_kt_kit_src ${CMAKE_SOURCE_DIR}/videokit)
set(_kt_kit ${CMAKE_BINARY_DIR}/videokit)
set(_kt_kit_pkg ${_kt_kit}/node_modules/@mediapipe)
set(_kt_kit_out ${_kt_kit}/vendor)

find_program(KT_NPM npm REQUIRED)
find_program(KT_FLATC flatc REQUIRED)

# The lock file is what is installed: a changed lock file installs again.
set(_kt_kit_stamp ${_kt_kit}/node_modules/.keltrano-lock)
set(_kt_kit_packaged
  ${_kt_kit_pkg}/tasks-vision/vision_bundle.mjs
  ${_kt_kit_pkg}/tasks-vision/wasm/vision_wasm_internal.js
  ${_kt_kit_pkg}/tasks-vision/wasm/vision_wasm_internal.wasm
  ${_kt_kit_pkg}/tasks-vision/wasm/vision_wasm_nosimd_internal.js
  ${_kt_kit_pkg}/tasks-vision/wasm/vision_wasm_nosimd_internal.wasm
  ${_kt_kit_pkg}/selfie_segmentation/selfie_segmentation_landscape.tflite)
add_custom_command(OUTPUT ${_kt_kit_stamp}
  BYPRODUCTS ${_kt_kit_packaged}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_kt_kit}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_kt_kit_src}/package.json ${_kt_kit_src}/package-lock.json ${_kt_kit}
  COMMAND ${KT_NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E copy ${_kt_kit_src}/package-lock.json ${_kt_kit_stamp}
  DEPENDS ${_kt_kit_src}/package.json ${_kt_kit_src}/package-lock.json
  WORKING_DIRECTORY ${_kt_kit}
  COMMENT "Installing the person-segmentation kit (npm ci)"
  VERBATIM)

# name in the resources | file of the packages
set(_kt_kit_copies
  "vision_bundle.js|tasks-vision/vision_bundle.mjs"
  "wasm/vision_wasm_internal.js|tasks-vision/wasm/vision_wasm_internal.js"
  "wasm/vision_wasm_internal.wasm|tasks-vision/wasm/vision_wasm_internal.wasm"
  "wasm/vision_wasm_nosimd_internal.js|tasks-vision/wasm/vision_wasm_nosimd_internal.js"
  "wasm/vision_wasm_nosimd_internal.wasm|tasks-vision/wasm/vision_wasm_nosimd_internal.wasm")
set(_kt_kit_files)
foreach(_pair IN LISTS _kt_kit_copies)
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _from)
  add_custom_command(OUTPUT ${_kt_kit_out}/${_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${_kt_kit_pkg}/${_from} ${_kt_kit_out}/${_name}
    DEPENDS ${_kt_kit_stamp}
    VERBATIM)
  list(APPEND _kt_kit_files ${_kt_kit_out}/${_name})
endforeach()

add_executable(kt_tflite_metadata ${_kt_kit_src}/tflite-metadata.cpp)
target_compile_options(kt_tflite_metadata PRIVATE ${KT_WARNINGS})
set_target_properties(kt_tflite_metadata PROPERTIES AUTOMOC OFF)

# The landscape model (256 x 144): a camera picture is wide, and it costs half the square one.
add_custom_command(OUTPUT ${_kt_kit_out}/selfie_segmenter.tflite
  COMMAND ${KT_FLATC} -b -o ${_kt_kit} ${_kt_kit_src}/segmenter-metadata.fbs ${_kt_kit_src}/selfie-metadata.json
  COMMAND kt_tflite_metadata ${_kt_kit_pkg}/selfie_segmentation/selfie_segmentation_landscape.tflite
          ${_kt_kit}/selfie-metadata.bin ${_kt_kit_out}/selfie_segmenter.tflite
  DEPENDS ${_kt_kit_stamp} kt_tflite_metadata ${_kt_kit_src}/segmenter-metadata.fbs ${_kt_kit_src}/selfie-metadata.json
  COMMENT "Adding metadata to the segmentation model"
  VERBATIM)
list(APPEND _kt_kit_files ${_kt_kit_out}/selfie_segmenter.tflite)

# A library of resources only; a light zstd level keeps rcc at seconds for these 20 MB.
file(GENERATE OUTPUT ${_kt_kit}/kt_videokit.cpp CONTENT "// The segmentation kit is this library's resources.\n")
add_library(kt_videokit STATIC ${_kt_kit}/kt_videokit.cpp)
set_target_properties(kt_videokit PROPERTIES AUTOMOC OFF)
qt_add_resources(kt_videokit kt_videokit PREFIX "/web/video/vendor" BASE ${_kt_kit_out}
  FILES ${_kt_kit_files} OPTIONS --compress-algo zstd --compress 3)
