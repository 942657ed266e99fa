# Symbols and pictures compiled into kt_platform, made from the tables beside this file:
#   symbols.txt: ":/symbols/<name>.svg" copied from the @material-symbols/svg-400 package;
#   images.txt:  ":/images/<name>.png" rendered from SVG artwork by the svgtopng tool.
# The package comes from artwork/package-lock.json (scripts/install-deps runs npm ci).
# Included from the folder that defines kt_platform, so the generated files belong to it.

set(_kt_res ${CMAKE_SOURCE_DIR}/artwork)
set(_kt_pkg ${_kt_res}/node_modules/@material-symbols/svg-400)
set(_kt_out ${CMAKE_CURRENT_BINARY_DIR}/kt-resources)
if(NOT EXISTS ${_kt_pkg}/package.json)
  message(FATAL_ERROR "Symbol artwork is missing (${_kt_pkg}); run scripts/install-deps")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_kt_res}/symbols.txt ${_kt_res}/images.txt ${_kt_res}/package-lock.json)

# Non-comment lines of a table, each as a list of its blank-separated fields.
function(_kt_read_table file out)
  file(STRINGS ${file} _lines)
  set(_rows)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
    list(JOIN _fields "|" _row)
    list(APPEND _rows "${_row}")
  endforeach()
  set(${out} ${_rows} PARENT_SCOPE)
endfunction()

_kt_read_table(${_kt_res}/symbols.txt _kt_symbol_rows)
set(_kt_symbol_files)
foreach(_row IN LISTS _kt_symbol_rows)
  string(REPLACE "|" ";" _f "${_row}")
  list(GET _f 0 _name)
  list(GET _f 1 _art)
  if(NOT EXISTS ${_kt_pkg}/${_art})
    message(FATAL_ERROR "symbols.txt: ${_name} names missing artwork ${_art}")
  endif()
  configure_file(${_kt_pkg}/${_art} ${_kt_out}/symbols/${_name}.svg COPYONLY)
  list(APPEND _kt_symbol_files ${_kt_out}/symbols/${_name}.svg)
endforeach()
qt_add_resources(kt_platform kt_symbols PREFIX "/symbols" BASE ${_kt_out}/symbols
  FILES ${_kt_symbol_files})

add_executable(kt_svgtopng ${_kt_res}/svgtopng.cpp)
target_compile_options(kt_svgtopng PRIVATE ${KT_WARNINGS})
target_link_libraries(kt_svgtopng PRIVATE Qt6::Gui Qt6::Svg)

_kt_read_table(${_kt_res}/images.txt _kt_image_rows)
set(_kt_image_files)
foreach(_row IN LISTS _kt_image_rows)
  string(REPLACE "|" ";" _f "${_row}")
  list(GET _f 0 _name)
  list(GET _f 1 _src)
  list(GET _f 2 _edge)
  list(GET _f 3 _colour)
  if(_src MATCHES "^pkg:(.*)$")
    set(_src ${_kt_pkg}/${CMAKE_MATCH_1})
  else()
    set(_src ${_kt_res}/${_src})
  endif()
  set(_png ${_kt_out}/images/${_name}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_kt_out}/images
    COMMAND kt_svgtopng ${_src} ${_png} ${_edge} ${_colour}
    DEPENDS kt_svgtopng ${_src}
    COMMENT "Rendering ${_name}.png"
    VERBATIM)
  list(APPEND _kt_image_files ${_png})
endforeach()
qt_add_resources(kt_platform kt_images PREFIX "/images" BASE ${_kt_out}/images
  FILES ${_kt_image_files})
