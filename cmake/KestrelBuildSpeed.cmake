# What a first build costs. Measured per translation unit with g++ 12 on the
# project's own sources: debug information at full level makes every object
# a third more expensive than line tables alone, and the Qt Widgets headers
# are half of the time of a widget source (CLI11 likewise for the
# command-line tool). Hence:
#  - RelWithDebInfo builds write line tables (-g1: backtraces, sanitizer and
#    profiler reports still name file and line); KESTREL_DEBUG_INFO=full
#    restores -g for a debugger session, none drops them;
#  - the widget library precompiles the Qt headers, the GUI test program
#    reuses that header, and kestrel-cli precompiles CLI11 (each with the
#    standard library). KESTREL_PRECOMPILED_HEADERS=OFF compiles every
#    source on its own, the check that each one names the headers it needs.
# The core libraries are left alone: their sources are light, a precompiled
# standard library costs as much as it saves there, and the kernels keep
# their own flags (-O3 and friends, set per source).

set(KESTREL_DEBUG_INFO "lines" CACHE STRING
    "Debug information of RelWithDebInfo builds: lines (-g1), full (-g) or none (-g0)")
set_property(CACHE KESTREL_DEBUG_INFO PROPERTY STRINGS lines full none)
option(KESTREL_PRECOMPILED_HEADERS "Precompile the Qt headers of the widget library and CLI11 of kestrel-cli" ON)

if(KESTREL_DEBUG_INFO STREQUAL "lines")
  # After CMAKE_CXX_FLAGS_RELWITHDEBINFO on the command line: the later -g1 wins.
  add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:CXX,C>>:-g1>)
elseif(KESTREL_DEBUG_INFO STREQUAL "none")
  add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:CXX,C>>:-g0>)
elseif(NOT KESTREL_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "KESTREL_DEBUG_INFO must be lines, full or none, not \"${KESTREL_DEBUG_INFO}\"")
endif()

# ccache caches objects built with a precompiled header only when told that
# the header's macros and __DATE__/__TIME__ may be taken as they are.
function(kestrel_ccache_launcher ccache)
  if(KESTREL_PRECOMPILED_HEADERS)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${ccache})
  else()
    set(launcher ${ccache})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
endfunction()

# The standard headers most sources include.
set(KESTREL_PCH_STANDARD
    <algorithm> <array> <cmath> <cstdint> <cstdio> <filesystem> <functional> <memory> <optional>
    <string> <string_view> <utility> <vector>)

# The Qt headers most widget sources include.
set(KESTREL_PCH_QT
    <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDialogButtonBox> <QFileDialog> <QGridLayout>
    <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPointer> <QPushButton> <QString> <QTreeWidget>
    <QVBoxLayout> <QWidget>)

# Sources of a target that are compiled (C++ only).
function(kestrel_cxx_source_count target out)
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|cc|cxx)$")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# Every target of the build below `dir`.
function(kestrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kestrel_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives the widget library (and the GUI tests, reusing it) and kestrel-cli their precompiled headers. Called once every
# target exists; it looks at targets only, so it does not care in which folder a target is defined.
function(kestrel_precompile_headers)
  if(NOT KESTREL_PRECOMPILED_HEADERS)
    return()
  endif()
  if(TARGET kestrel_gui)
    target_precompile_headers(kestrel_gui PRIVATE ${KESTREL_PCH_STANDARD} ${KESTREL_PCH_QT})
    # Sources where g++ 12, with the standard headers precompiled, reports its
    # false -Warray-bounds of std::string (a chain of operator+ on strings,
    # inlined): compiled on their own, so the warning stays on everywhere.
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/gui/app/CKestrelApp.cpp
                                ${PROJECT_SOURCE_DIR}/src/gui/graphics/shared/CViewGraphicExport.cpp
                                TARGET_DIRECTORY kestrel_gui PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(TARGET gui_tests AND TARGET kestrel_gui)
    # The library's header serves the tests as well. g++ takes a precompiled
    # header only where the macros it was made with are defined alike, so
    # the tests are given the library's own definitions.
    target_compile_definitions(gui_tests PRIVATE $<TARGET_PROPERTY:kestrel_gui,COMPILE_DEFINITIONS>)
    target_precompile_headers(gui_tests REUSE_FROM kestrel_gui)
  endif()
  kestrel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    kestrel_cxx_source_count(${target} sources)
    # kestrel-cli, not the test programs: in those g++ 12 reports its own
    # false -Warray-bounds of std::string (inlined from the precompiled
    # standard headers, which lose their system-header status there).
    if("CLI11::CLI11" IN_LIST links AND NOT "GTest::gtest" IN_LIST links AND sources GREATER_EQUAL 8)
      target_precompile_headers(${target} PRIVATE ${KESTREL_PCH_STANDARD} <CLI/CLI.hpp>)
    endif()
  endforeach()
endfunction()
