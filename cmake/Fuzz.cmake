# Settings of the fuzzing build (VESK_BUILD_FUZZ, the fuzz preset): every object is compiled
# with libFuzzer's coverage instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer,
# so the library code under test is instrumented as well as the fuzz targets themselves.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang with libFuzzer (cmake --preset fuzz)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  # Older clang cannot compile libstdc++'s std::expected (conditionally trivial destructors).
  message(FATAL_ERROR "The fuzz build needs clang 16 or later (Debian package clang-16)")
endif()
# libstdc++ 12 offers std::expected only when __cpp_concepts is 202002L. Clang 16 implements
# what <expected> needs (P0848, conditionally trivial special members) but still announces
# 201907L, so the announcement is raised for this build.
add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# Checks left out for code that is not the project's own: see the file for why.
add_compile_options("-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/ignorelist.txt")
