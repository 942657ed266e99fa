kt_test(tst_phonekit SOURCES tst_phonekit.cpp LIBS kt_platform)
kt_test(tst_symbolsavatars SOURCES tst_symbolsavatars.cpp LIBS kt_platform)
kt_test(tst_webfilepicker SOURCES tst_webfilepicker.cpp LIBS kt_platform)
