# libFuzzer targets (fuzz/), built only with clang and -DKT_FUZZ=ON in a build folder of their own
# (`make fuzz`). Everything in such a folder is built with AddressSanitizer and
# UndefinedBehaviorSanitizer and with the fuzzer's coverage instrumentation.
option(KT_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(KT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KT_FUZZ needs clang: configure with CC=clang CXX=clang++ in a fresh build folder")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
