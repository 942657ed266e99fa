# Start-up, single instance, appearance, style and desktop integration.
set(_kt_desktop_services ${CMAKE_SOURCE_DIR}/tests/support/KTTestDesktopServices.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/KTTestDesktopServices.h)
kt_test(tst_appearance SOURCES tst_appearance.cpp ${_kt_desktop_services} LIBS kt_platform Qt6::DBus TIMEOUT 60)
kt_test(tst_style SOURCES tst_style.cpp LIBS kt_platform TIMEOUT 60)
# Starts the real program as first and second instance.
kt_test(tst_singleinstance SOURCES tst_singleinstance.cpp LIBS kt_platform TIMEOUT 120)
add_dependencies(tst_singleinstance keltrano-voice)
kt_test(tst_startupflags SOURCES tst_startupflags.cpp LIBS kt_platform kt_video TIMEOUT 30)
kt_test(tst_desktop SOURCES tst_desktop.cpp ${_kt_desktop_services} LIBS kt_platform Qt6::DBus TIMEOUT 60)
# The window manager's frames follow the appearance: the hint on each window, read back from Xvfb.
find_package(X11 REQUIRED)
kt_test(tst_windowframe SOURCES tst_windowframe.cpp LIBS kt_platform kt_testtray X11::xcb TIMEOUT 60)
