# karvex_add_packages()
# Adds every sub-folder of the current folder that has a CMakeLists.txt: the
# packages of a subsystem's folder (src/station/amp/acom, ...).
macro(karvex_add_packages)
  file(GLOB karvex_sub_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(karvex_sub_list ${karvex_sub_lists})
    get_filename_component(karvex_sub_dir ${karvex_sub_list} DIRECTORY)
    add_subdirectory(${karvex_sub_dir})
  endforeach()
endmacro()

# karvex_package(<name> SOURCES <files...> [LINK <targets...>] [PUBLIC_LINK <targets...>])
# One static library per package: karvex_<name>, with src/ as the include root
# so code includes a header by its path from src/: "logbook/qso/repo.h".
function(karvex_package name)
  cmake_parse_arguments(P "" "" "SOURCES;LINK;PUBLIC_LINK" ${ARGN})
  add_library(karvex_${name} STATIC ${P_SOURCES})
  target_include_directories(karvex_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(karvex_${name} PUBLIC ${P_PUBLIC_LINK} PRIVATE ${P_LINK})
endfunction()

# karvex_tests(<name> SOURCES <files...> [LINK <targets...>] [LABELS <labels...>])
# One GoogleTest executable per package, discovered at test time (some tests
# need services that only exist while the test run is going).
function(karvex_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LINK;LABELS" ${ARGN})
  set(exe karvex_${name}_test)
  add_executable(${exe} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/src/testsupport/test_env.cpp)
  target_link_libraries(${exe} PRIVATE ${T_LINK} karvex_testsupport GTest::gmock GTest::gtest_main)
  set(props ENVIRONMENT "KARVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
