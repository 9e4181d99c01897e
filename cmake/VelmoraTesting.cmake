# velmora_add_test(NAME [GUI] [POSTGRES] [KEYSERVER] SOURCES files... LIBS targets... [LABELS labels...])
# Builds one GoogleTest program and registers each of its tests with ctest.
# POSTGRES: the key-server tests are registered a second time, named NAME.TEST.postgresql,
# to run on the shared PostgreSQL test cluster (the ctest fixture "postgres",
# tests/support/TestStorage.h); the program gets tests/support/TestStorage.cpp and libpq.
# KEYSERVER: the program starts velmora-keyserver processes (tests/support/KeyServerProcess.h);
# it gets KeyServerProcess.cpp with the storage helper and libpq that it uses.
# GUI: the program gets a main() that creates a QApplication (tests/support/GuiTestMain.cpp)
# instead of gtest_main, for tests that drive real widgets.
# VELMORA_TEST_LABELS (a regular expression) limits the test programs that are built and
# registered to those with a matching label; the others stay defined but are left out of
# the default build. The sanitizer stages of scripts/test use it to build only what they run.
set(VELMORA_TEST_LABELS "" CACHE STRING "Build and register only test programs with a label matching this expression")
include(GoogleTest)
# Where the shared PostgreSQL test cluster writes its URL (tests/CMakeLists.txt).
set(VELMORA_POSTGRES_URL_FILE "${PROJECT_BINARY_DIR}/tests/postgres-cluster.url")
function(velmora_add_test name)
  cmake_parse_arguments(T "GUI;POSTGRES;KEYSERVER" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_KEYSERVER)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/KeyServerProcess.cpp)
  endif()
  if(T_POSTGRES OR T_KEYSERVER)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/TestStorage.cpp)
    list(APPEND T_LIBS PostgreSQL::PostgreSQL SQLite::SQLite3)
  endif()
  if(VELMORA_FUZZ)
    # The fuzzing build runs only the fuzz targets: the test programs stay defined (their
    # folders may add to them) but are neither built by default nor registered.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  if(T_GUI)
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Widgets Qt5::Test GTest::gtest Threads::Threads)
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  endif()
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(VELMORA_TEST_LABELS)
    set(selected FALSE)
    foreach(label ${labels})
      if(label MATCHES "^(${VELMORA_TEST_LABELS})$")
        set(selected TRUE)
      endif()
    endforeach()
    if(NOT selected)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # Labels are set once the tests are discovered: a list would not survive the discovery
  # script's argument passing, and a test may carry several labels.
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  if(T_POSTGRES)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_SUFFIX .postgresql
      TEST_LIST ${name}_POSTGRES_TESTS)
    set(postgres_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_postgres.cmake")
    file(WRITE "${postgres_file}"
      "if(${name}_POSTGRES_TESTS)\n"
      "  set_tests_properties(\${${name}_POSTGRES_TESTS} PROPERTIES LABELS \"${labels};postgresql\"\n"
      "    FIXTURES_REQUIRED postgres\n"
      "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;VELMORA_TEST_POSTGRES_FILE=${VELMORA_POSTGRES_URL_FILE}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${postgres_file}")
  endif()
endfunction()
