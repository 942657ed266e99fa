kt_test(tst_ciscreen SOURCES tst_ciscreen.cpp LIBS kt_history)
kt_test(tst_ciloading SOURCES tst_ciloading.cpp LIBS kt_history)
target_include_directories(tst_ciloading PRIVATE ${CMAKE_SOURCE_DIR}/tests/account)
kt_test(tst_ciplayback SOURCES tst_ciplayback.cpp LIBS kt_history TIMEOUT 180)
