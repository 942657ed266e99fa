# Start-up, single instance, appearance, style and desktop integration.
set(_kt_desktop_services ${CMAKE_SOURCE_DIR}/tests/support/KTTestDesktopServices.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/KTTestDesktopServices.h)
kt_test(tst_appearance SOURCES tst_appearance.cpp ${_kt_desktop_services} LIBS kt_platform Qt6::DBus TIMEOUT 60)
