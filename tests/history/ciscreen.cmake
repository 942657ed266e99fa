kt_test(tst_ciscreen SOURCES tst_ciscreen.cpp LIBS kt_history)
