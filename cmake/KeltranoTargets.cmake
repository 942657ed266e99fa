# Shared helpers for the per-folder libraries, tests and benchmarks.

set(KT_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# One precompiled header of the Qt headers the libraries and tests include most, built once for
# the libraries and once for the tests and reused by each (KT_PCH). It is built with the fewest Qt module macros any
# user has (Core, Gui, Widgets, Network), so each user, defining those and more, can take it; QTest
# stays out (each test defines its own QT_TESTCASE_* macros, which would make GCC refuse it).
# Test code is compiled without optimisation: it mostly waits for the code under test (built as
# everything else is), and optimising it took about half of a test unit's compile time.
set(KT_TEST_COMPILE_OPTIONS -O0)
if(KT_PCH AND NOT KT_FUZZ)
  set(KT_PCH_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap> <QSet> <QVariant>
    <QVariantMap> <QSharedPointer> <QPointer> <QJsonObject> <QJsonArray> <QJsonDocument> <QTimer>
    <QDebug> <QDateTime> <QUrl> <QUrlQuery> <QRegularExpression> <QFile> <QDir> <QFileInfo>
    <QColor> <QFont> <QIcon> <QPixmap> <QImage> <QPainter> <QMouseEvent> <QKeyEvent> <QScreen>
    <QWidget> <QLabel> <QPushButton> <QToolButton> <QLineEdit> <QComboBox> <QCheckBox> <QMenu>
    <QVBoxLayout> <QHBoxLayout> <QScrollArea> <QScrollBar> <QListWidget> <QStackedWidget>
    <QMessageBox> <QDialog> <QApplication> <QNetworkAccessManager> <QNetworkReply>
    <QNetworkRequest>)
  # GCC takes a precompiled header only from a unit optimised as it was: one for the libraries,
  # one for the tests.
  foreach(_pch kt_pch kt_pch_tests)
    add_library(${_pch} STATIC ${CMAKE_CURRENT_LIST_DIR}/kt_pch.cpp)
    set_target_properties(${_pch} PROPERTIES AUTOMOC OFF)
    target_compile_options(${_pch} PRIVATE ${KT_WARNINGS})
    target_link_libraries(${_pch} PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
    target_precompile_headers(${_pch} PRIVATE ${KT_PCH_HEADERS})
  endforeach()
  target_compile_options(kt_pch_tests PRIVATE ${KT_TEST_COMPILE_OPTIONS})
endif()

# Makes a library or test use the shared precompiled header. A unit that includes C headers which
# must come before Qt's (glib's "signals" members, X11's macros) compiles without it.
function(kt_use_pch target)
  set(_pch kt_pch)
  if(ARGC GREATER 1)
    set(_pch ${ARGV1})
  endif()
  if(NOT TARGET ${_pch})
    return()
  endif()
  # Only for users of Qt Widgets and Network (every kt_ library but the test harness's has them).
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_qt_widgets OFF)
  foreach(lib IN LISTS _libs)
    if(lib STREQUAL "Qt6::Widgets" OR (lib MATCHES "^kt_" AND NOT lib MATCHES "^kt_test(support|tray)$"))
      set(_qt_widgets ON)
    endif()
  endforeach()
  if(NOT _qt_widgets)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_pch})
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(src IN LISTS _srcs)
    get_filename_component(_path ${src} ABSOLUTE BASE_DIR ${_dir})
    if(_path MATCHES "\\.cpp$" AND EXISTS ${_path})
      file(STRINGS ${_path} _c REGEX "#include <(libsecret|glib|gio|X11|linphone|archive|gst|pulse)" LIMIT_COUNT 1)
      if(_c)
        set_source_files_properties(${_path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()

# kt_library(<folder> [LIBS ...]) builds src/<folder> into the static library kt_<folder>,
# taking every .cpp/.h of that folder (one class per file pair).
function(kt_library name)
  cmake_parse_arguments(KT "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(kt_${name} STATIC ${_srcs} ${KT_SOURCES})
  target_include_directories(kt_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(kt_${name} PRIVATE ${KT_WARNINGS})
  target_link_libraries(kt_${name} PUBLIC ${KT_LIBS})
  kt_use_pch(kt_${name})
endfunction()

# kt_test(<name> SOURCES ... LIBS ...) registers a Qt Test executable with CTest. Every run gets
# its own HOME and XDG folders, a private session bus and the offscreen platform (see run-test).
function(kt_test name)
  cmake_parse_arguments(KT "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_compile_options(${name} PRIVATE ${KT_WARNINGS} ${KT_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE kt_testsupport Qt6::Test ${KT_LIBS})
  kt_use_pch(${name} kt_pch_tests)
  # A test includes its own moc output, so its moc bundle is empty: loading the precompiled header
  # for it would cost more than the whole unit.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${name} PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-test $<TARGET_FILE:${name}>)
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 300)
  endif()
  if(KT_SANITIZE)
    math(EXPR KT_TIMEOUT "${KT_TIMEOUT} * 3") # the sanitizers slow everything down
  endif()
  # Tests that host the web engine carry the label "webengine" (`make test-asan` leaves them out).
  foreach(src IN LISTS KT_SOURCES)
    get_filename_component(_path ${src} ABSOLUTE)
    if(EXISTS ${_path})
      file(STRINGS ${_path} _web REGEX "QWebEngine|engineView|enginePage|VideoFarEnd|VideoTestSupport" LIMIT_COUNT 1)
      if(_web)
        list(APPEND KT_LABELS webengine)
        break()
      endif()
    endif()
  endforeach()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${KT_TIMEOUT}
    ENVIRONMENT "KT_SOURCE_DIR=${CMAKE_SOURCE_DIR};KT_BINARY_DIR=${CMAKE_BINARY_DIR};KT_TEST_NAME=${name}")
  if(KT_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${KT_LABELS}")
  endif()
endfunction()

# kt_sip_port_tests(<test> ...) marks tests that bind the SIP stack's well-known ports, which the
# stack takes on every address. Each runs in a network namespace of its own (tests/support/
# own-network), so they run side by side; where this machine can make none, they hold the
# "sip-ports" lock and run one after another, and own-network waits for the machine's SIP test
# lock so that no other build's SIP test runs beside them either. They are the suite's longest:
# COST 1000 starts them first.
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own-network --check
  RESULT_VARIABLE _kt_own_network OUTPUT_QUIET ERROR_QUIET)
if(_kt_own_network EQUAL 0)
  set(KT_TESTS_OWN_NETWORK ON CACHE INTERNAL "")
  message(STATUS "SIP tests: each in a network namespace of its own, side by side")
else()
  set(KT_TESTS_OWN_NETWORK OFF CACHE INTERNAL "")
  message(STATUS "SIP tests: no network namespace can be made here; one after another")
endif()
function(kt_sip_port_tests)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "KT_TEST_OWN_NETWORK=1")
    set_property(TEST ${test} PROPERTY COST 1000)
    if(NOT KT_TESTS_OWN_NETWORK)
      set_property(TEST ${test} PROPERTY RESOURCE_LOCK sip-ports)
    endif()
  endforeach()
endfunction()
