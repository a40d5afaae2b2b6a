# One function per kind of target, so that every CMakeLists.txt reads the same.

set(CBP_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang (the fuzz preset) spells gcc's -Wshadow=local differently.
  list(TRANSFORM CBP_WARNINGS REPLACE "^-Wshadow=local$" "-Wshadow-uncaptured-local")
endif()

# Precompiled headers: the standard library, Qt Core and (in tests) GoogleTest, Qt SQL and Qt
# Widgets are parsed once per kind of target instead of once per source file. Each kind has a
# small host target whose flags match its users' (gcc ignores a header built with other flags).
option(CBP_PCH "Precompile the common standard, Qt and GoogleTest headers" ON)
set(CBP_PCH_CORE <algorithm> <atomic> <chrono> <cmath> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QList> <QObject> <QString> <QStringList>
  <QVariant>)
set(CBP_PCH_TEST ${CBP_PCH_CORE} <gtest/gtest.h> <QCoreApplication> <QSqlDatabase> <QSqlError>
  <QSqlQuery> <QTemporaryDir> <QWidget>)

# The host target of one kind of precompiled header (created on first use).
function(_cbp_pch_host kind out)
  set(host cbp_pch_${kind})
  if(NOT TARGET ${host})
    set(src ${CMAKE_BINARY_DIR}/cbp_pch/${kind}.cpp)
    set(text "// Host of the ${kind} precompiled header.\n")
    if(kind STREQUAL "exe" OR kind STREQUAL "test")
      string(APPEND text "int main() { return 0; }\n")
    endif()
    file(CONFIGURE OUTPUT ${src} CONTENT "${text}")
    if(kind STREQUAL "shared")
      add_library(${host} SHARED ${src})
      set_target_properties(${host} PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON DEFINE_SYMBOL "")
    elseif(kind STREQUAL "static")
      add_library(${host} STATIC ${src})
    else()
      add_executable(${host} ${src})
    endif()
    if(kind STREQUAL "test")
      target_link_libraries(${host} PRIVATE GTest::gtest Qt6::Widgets Qt6::Sql)
      target_precompile_headers(${host} PRIVATE ${CBP_PCH_TEST})
    else()
      target_link_libraries(${host} PRIVATE Qt6::Core)
      target_precompile_headers(${host} PRIVATE ${CBP_PCH_CORE})
    endif()
    set_target_properties(${host} PROPERTIES EXCLUDE_FROM_ALL ON AUTOMOC OFF AUTOUIC OFF)
    _cbp_flags(${host})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

# _cbp_common(target [PCH kind]): warnings, definitions, sanitizers and the precompiled headers
# of every target of the project. The kind defaults from the target's type (shared, static,
# exe); tests pass "test".
function(_cbp_common target)
  _cbp_flags(${target})
  # Includes name their layer from the source root ("rtl/variant.h"). Each target of the project
  # gets it here, privately: no target hands it on, and scripts/check-layers.sh holds every
  # include to the layers of cmake/layers.txt.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  cmake_parse_arguments(A "" "PCH" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(NOT CBP_PCH)
    return()
  endif()
  if(A_PCH)
    set(kind ${A_PCH})
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(visibility STREQUAL "hidden")
      set(kind shared)
    else()
      return()
    endif()
  elseif(type STREQUAL "STATIC_LIBRARY")
    set(kind static)
  else()
    set(kind exe)
  endif()
  _cbp_pch_host(${kind} host)
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

function(_cbp_flags target)
  target_compile_options(${target} PRIVATE ${CBP_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
  if(CBP_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(CBP_FUZZ)
    # Coverage for libFuzzer in every library; any undefined behaviour stops the run.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# add_cbp_library(name [STATIC] SOURCES ... LIBS ... PUBLIC_LIBS ...): a library of the project,
# shared unless STATIC. Every library of the tree, tests' and fuzzers' included, is made here.
function(add_cbp_library name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES})
    set_target_properties(${name} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      BUILD_RPATH_USE_ORIGIN ON INSTALL_RPATH "$ORIGIN")
  endif()
  string(TOUPPER ${name} upper)
  target_compile_definitions(${name} PRIVATE ${upper}_BUILDING)
  target_link_libraries(${name} PRIVATE ${A_LIBS} PUBLIC ${A_PUBLIC_LIBS})
  _cbp_common(${name})
endfunction()

# add_cbp_plugin(name SOURCES ... LIBS ...): a module loaded with dlopen.
function(add_cbp_plugin name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH_USE_ORIGIN ON INSTALL_RPATH "$ORIGIN")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  _cbp_common(${name})
endfunction()

# add_cbp_executable(name SOURCES ... LIBS ...)
function(add_cbp_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CBP_INSTALL_LIBDIR}")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  _cbp_common(${name})
endfunction()

# add_cbp_test(name LABEL unit|db|pg|gui|e2e|load|fault... SOURCES ... LIBS ... [ENV ...]
#              [NO_MAIN])
# LABEL takes one label or more (e.g. LABEL e2e fault).
# The shared test main (tests/support) sets the offscreen platform and creates the application.
# load tests (many connections, timing of answers) run alone, so that they neither disturb
# nor are disturbed by the rest of the suite.
function(add_cbp_test name)
  cmake_parse_arguments(A "NO_MAIN" "" "LABEL;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} cbp_test_main GTest::gtest GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE
    CBP_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CBP_BINARY_DIR="${CMAKE_BINARY_DIR}")
  _cbp_common(${name} PCH test)
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  set(serial FALSE)
  if("load" IN_LIST A_LABEL)
    set(serial TRUE)
  endif()
  list(GET A_LABEL 0 first_label)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${first_label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${A_ENV}"
               RUN_SERIAL ${serial})
  list(LENGTH A_LABEL label_count)
  if(label_count GREATER 1)
    # The discovered tests' properties cannot hold a list; a script run after the discovery
    # gives them every label.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABEL}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# add_cbp_bench(name SOURCES ... LIBS ...)
function(add_cbp_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE CBP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  _cbp_common(${name})
endfunction()
