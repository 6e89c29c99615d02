# clang with Debian 12's libstdc++ 12: <expected> is offered only when
# __cpp_concepts reports 202002; clang 16 implements what that level needs
# (conditionally trivial special members) but still reports 201907.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()
