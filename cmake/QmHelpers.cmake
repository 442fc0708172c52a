# Small helpers that keep module CMakeLists files short and alike.

# qm_add_test(<name> LABELS unit|integration|ui SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s])
# One executable, one CTest entry, run from the build folder. UI tests get the offscreen platform.
function(qm_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QM_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QM_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
  add_test(NAME ${name} COMMAND ${name})
  set(env ${T_ENV})
  if("ui" IN_LIST T_LABELS)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${env}")
endfunction()

# qm_add_sanitized_test(<name> LABELS ... SOURCES ... [LIBS ...])
# Builds the given sources (including the code under test) with AddressSanitizer and
# UndefinedBehaviorSanitizer, for fuzz and random-input tests.
function(qm_add_sanitized_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS;INCLUDES;ENV" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=address,undefined)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE QM_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ENVIRONMENT "${T_ENV}")
endfunction()

# qm_add_thread_sanitized_test(<name> LABELS ... SOURCES ... [AREAS ...] [LIBS ...])
# Builds the given sources (the code under test among them, so it carries the instrumentation)
# with ThreadSanitizer, for tests that race an audio thread against a control thread. The first
# report fails the test. AREAS names the engine areas whose headers the sources include.
function(qm_add_thread_sanitized_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;AREAS;LIBS" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  qm_engine_include_dirs(includes ${T_AREAS})
  target_include_directories(${name} PRIVATE ${includes})
  target_compile_options(${name} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(${name} PRIVATE -fsanitize=thread)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
endfunction()

# qm_module_headers(<target> <root group> <include prefix> [<folder>])
# Makes the target's headers reachable as "<prefix>/<header>" and nothing else: the include root
# is a folder of our own in the build tree (<build>/<root group>/<target>) holding one link to the
# module's folder (the current source folder unless given). The root travels to whoever links the
# target, so a module sees only the headers of the targets it links, and a wrong include fails.
function(qm_module_headers target group prefix)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 3)
    set(folder ${ARGV3})
  endif()
  set(root ${PROJECT_BINARY_DIR}/${group}/${target})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# qm_engine_include_dirs(<out var> <area> ...)
# The include roots of the given engine areas, for targets that compile an area's sources
# themselves (the sanitizer builds) instead of linking the area.
function(qm_engine_include_dirs out)
  set(dirs)
  foreach(area ${ARGN})
    list(APPEND dirs ${PROJECT_BINARY_DIR}/engine_include/qm_engine_${area})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# qm_engine_area(<area> SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
# One static library per engine area (qm_engine_<area>), compiled with hidden visibility;
# every area is folded whole into the shared engine library, where only QM_EXPORT symbols show.
# The area's headers are "<area>/<header>" under its own include root, seen by the areas that
# link it and by no other.
function(qm_engine_area area)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  set(target qm_engine_${area})
  add_library(${target} STATIC ${A_SOURCES})
  qm_module_headers(${target} engine_include ${area})
  target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} Threads::Threads PRIVATE ${A_LIBS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE QM_BUILDING_ENGINE=1)
  set_property(GLOBAL APPEND PROPERTY QM_ENGINE_AREAS ${target})
endfunction()

# qm_add_bench(<name> SOURCES ... [LIBS ...])
# Google Benchmark executables; scripts/bench.sh runs every one of them and prints the ratios.
function(qm_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QM_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY QM_BENCHMARKS ${name})
endfunction()
