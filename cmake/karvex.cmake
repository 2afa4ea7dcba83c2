# karvex_package(<name> SOURCES <files...> [LINK <targets...>] [PUBLIC_LINK <targets...>])
# One static library per package: karvex_<name>, with src/ as the include root
# so code includes "qso/repo.h".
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
