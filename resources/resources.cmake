# The resource tree compiled into the program (":/colors.json", and whatever else is put below
# resources/: images/, symbols/, sounds/, web/...). Every file here is taken under the same path
# it has in this folder; new files are picked up on the next build (CONFIGURE_DEPENDS).
#
# Files made during the build join the same ":/" tree through further resource sets on the
# same target, e.g. qt_add_resources(kt_platform <set name> PREFIX "/symbols" BASE <dir> FILES ...)
# (see artwork/artwork.cmake); several sets on one target are fine.

# kt_add_resources(<target>) compiles the resource tree into <target>. For a static library Qt
# hands the resource objects on to everything that links it, so ":/..." resolves in the program
# and in every test.
function(kt_add_resources target)
  set(_base ${CMAKE_SOURCE_DIR}/resources)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS RELATIVE ${_base} ${_base}/*)
  list(FILTER _files EXCLUDE REGEX "(^|/)(CMakeLists\\.txt|[^/]*\\.cmake|\\.[^/]*)$")
  list(TRANSFORM _files PREPEND ${_base}/)
  qt_add_resources(${target} kt_resources PREFIX "/" BASE ${_base} FILES ${_files})
endfunction()
