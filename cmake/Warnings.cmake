# The compiler warnings of everything this project compiles, in one place.
# Every target of the tree is our own code: Qt, GoogleTest and the other
# libraries come in as installed packages, whose headers are system headers
# and never warn.

# Warnings as errors. The presets set it (and so scripts/test and CI, in
# every tree), so that a warning stops the build where it comes in; a plain
# configure leaves it off. `cmake --compile-no-warning-as-error` lifts it for
# one build without touching the cache.
option(WARNINGS_AS_ERRORS "Stop the build at any compiler warning" OFF)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${WARNINGS_AS_ERRORS})

add_compile_options(-Wall -Wextra)

# A file compiled in a batch is an included file to GCC, which then warns of
# every class that holds a member of a file-local type (gtest's classes on a
# fixture in an unnamed namespace, too).
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

# GCC 12 at -O3 (the Release configuration) inlines std::string's replace
# deep enough to reach a branch no call can take, and warns that its memcpy
# may overlap, at almost every `"text" + str` and `str = "x"` (GCC 12's bugs
# 105329 and 105651), dozens of them, all inside libstdc++. The presets' trees
# (-O2, -O0) keep -Wrestrict and do not show these false ones.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()

# GCC warns that ThreadSanitizer does not model a standalone fence. The
# status word's fence (Platform/StatusWord) pairs a store with a load across
# two threads; TSan sees each atomic access itself, and the TSan tree's tests
# pass with it. The warning says nothing about this code, only about the tool.
if(SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-tsan)
endif()
