# The program's layers, each a library that links only the ones below it:
#
#   logweld_run       driver/: the run sequence, where the trace goes
#   logweld_splice    splice/: search, chain, writer, output
#   logweld_records   records/: file table, piece reader, scanner
#   logweld_report    report/: messages, paths, the progress line
#   logweld_platform  platform/: the operating system
#
# Each layer is compiled against an include tree of its own that holds the
# headers of its layer and those below, and no others: a file that includes
# a header of a layer above it fails to build.

set(LOGWELD_LAYER_HEADERS_platform platform/platform.h platform/status.h)
set(LOGWELD_LAYER_HEADERS_report report/paths.h report/progress.h
    report/report.h report/shown.h report/wide_characters.inc)
file(GLOB LOGWELD_LAYER_HEADERS_records RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/records/*.h)
file(GLOB LOGWELD_LAYER_HEADERS_splice RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/splice/*.h)
set(LOGWELD_LAYER_HEADERS_run driver/run.h driver/trace_place.h)

# logweld_include_tree(TREE HEADERS...): the folder TREE made anew, holding
# links to just HEADERS (paths from the source folder) at their own paths.
function(logweld_include_tree tree)
  file(REMOVE_RECURSE ${tree})
  foreach(header ${ARGN})
    get_filename_component(folder ${tree}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${tree}/${header}
         SYMBOLIC)
  endforeach()
endfunction()

set(LOGWELD_LAYERS_BELOW "")
# logweld_layer(NAME SOURCES...): the library logweld_NAME of the layer
# NAME, above every layer declared before it.
function(logweld_layer name)
  set(tree ${CMAKE_CURRENT_BINARY_DIR}/layers/${name})
  set(headers)
  foreach(layer ${LOGWELD_LAYERS_BELOW} ${name})
    list(APPEND headers ${LOGWELD_LAYER_HEADERS_${layer}})
  endforeach()
  logweld_include_tree(${tree} ${headers})
  add_library(logweld_${name} STATIC ${ARGN})
  target_include_directories(logweld_${name} PRIVATE ${tree})
  list(LENGTH LOGWELD_LAYERS_BELOW count)
  if(count GREATER 0)
    list(GET LOGWELD_LAYERS_BELOW -1 below)
    target_link_libraries(logweld_${name} PUBLIC logweld_${below})
  endif()
  set(LOGWELD_LAYERS_BELOW ${LOGWELD_LAYERS_BELOW} ${name} PARENT_SCOPE)
endfunction()

if(WIN32)
  # A file per concern (platform/win32.h says which), and the forms of a
  # Windows path as text (platform/path_forms.h).
  logweld_layer(platform platform/files.cpp platform/path_forms.cpp
                platform/paths_win32.cpp platform/identity_win32.cpp
                platform/files_win32.cpp platform/console_win32.cpp
                platform/interrupt_win32.cpp platform/places_win32.cpp)
  # shell32 splits the wide command line; ntdll tells a file's index
  # without asking its volume.
  target_link_libraries(logweld_platform PUBLIC shell32 ntdll)
else()
  # A file per concern, as on Windows (platform/posix.h says which).
  logweld_layer(platform platform/files.cpp platform/paths_posix.cpp
                platform/identity_posix.cpp platform/files_posix.cpp
                platform/console_posix.cpp platform/interrupt_posix.cpp
                platform/places_posix.cpp)
endif()
logweld_layer(report report/paths.cpp report/progress.cpp report/report.cpp
              report/shown.cpp)
logweld_layer(records records/event_line.cpp records/file_table.cpp
              records/piece_reader.cpp records/scanned_file.cpp
              records/scanner.cpp)
# xxHash is compiled in (XXH_INLINE_ALL): its header alone is needed, also
# by the Windows build, whose compiler does not search the system's include
# folder; that build gets a folder holding the one header.
find_path(LOGWELD_XXHASH_DIR xxhash.h PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT LOGWELD_XXHASH_DIR)
  message(FATAL_ERROR "xxhash.h, the xxHash library's header, is missing: "
                      "on Debian, apt-get install libxxhash-dev")
endif()
if(CMAKE_CROSSCOMPILING)
  set(xxhash_tree ${CMAKE_CURRENT_BINARY_DIR}/xxhash-include)
  file(MAKE_DIRECTORY ${xxhash_tree})
  file(CREATE_LINK ${LOGWELD_XXHASH_DIR}/xxhash.h ${xxhash_tree}/xxhash.h
       SYMBOLIC)
  target_include_directories(logweld_records SYSTEM PRIVATE ${xxhash_tree})
elseif(NOT LOGWELD_XXHASH_DIR STREQUAL "/usr/include")
  target_include_directories(logweld_records SYSTEM PRIVATE
                             ${LOGWELD_XXHASH_DIR})
endif()
logweld_layer(splice splice/chain.cpp splice/ordered_scans.cpp
              splice/search.cpp splice/seam_plan.cpp
              splice/temp_file.cpp
              splice/write_behind.cpp splice/writer.cpp)
# The writer hands its output to a second thread.
find_package(Threads REQUIRED)
target_link_libraries(logweld_splice PUBLIC Threads::Threads)
logweld_layer(run driver/run.cpp driver/trace_place.cpp)
# The version in the banner is the project's, from CMakeLists.txt.
target_compile_definitions(logweld_run PRIVATE
  LOGWELD_VERSION="${PROJECT_VERSION}")
# The folder the program is installed into: a program that runs from there
# writes its trace into the user's state folder, never beside itself (on
# Windows no program counts as installed).
include(GNUInstallDirs)
target_compile_definitions(logweld_run PRIVATE
  LOGWELD_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}")

# Everything, for the program, the tests, the fuzzers and the benchmarks,
# which see the whole source tree.
add_library(logweld_core INTERFACE)
target_link_libraries(logweld_core INTERFACE logweld_run)
target_include_directories(logweld_core INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
