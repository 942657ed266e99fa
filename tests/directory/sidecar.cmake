# The side car: rows against the stand-in's voice interface, and its sections offscreen.
kt_test(tst_sidecarrows SOURCES tst_sidecarrows.cpp SideCarTestAccess.h LIBS kt_directory)
target_include_directories(tst_sidecarrows PRIVATE ${CMAKE_SOURCE_DIR}/tests/account)
kt_test(tst_sidecarsections SOURCES tst_sidecarsections.cpp SideCarTestAccess.h LIBS kt_directory)
