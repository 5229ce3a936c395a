# Unit tests beside the code, and the end-to-end cases under tests/cases.

if(CMAKE_CROSSCOMPILING)
  # The system's GoogleTest is built for the host; build it for the target
  # from its sources.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL)
  set(LOGWELD_GTEST_MAIN GTest::gtest_main)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  set(LOGWELD_GTEST_MAIN GTest::gtest_main)
endif()

# Each layer's tests are compiled against an include tree of their own: the
# layer's headers and those below it (as the layer itself is compiled,
# cmake/Layers.cmake), and the test helpers of those layers. A test that
# includes a header of a layer above its own fails to build.
set(LOGWELD_TESTS_platform platform/files_test.cpp platform/path_forms_test.cpp
    platform/steps_test.cpp)
if(NOT WIN32)
  # The forms of a Windows path are text: tested here too, where the
  # program has no use for them.
  list(APPEND LOGWELD_TESTS_platform platform/path_forms.cpp)
endif()
set(LOGWELD_TEST_HELPERS_platform tests/support/test_util.h
    tests/doubles/fault_layer.h tests/doubles/simulated_system.h
    tests/doubles/system_errors.h tests/crash/crash_model.h)
set(LOGWELD_TESTS_report report/paths_test.cpp report/progress_test.cpp
    report/report_test.cpp report/shown_test.cpp)
set(LOGWELD_TEST_HELPERS_report tests/support/report_test_util.h)
set(LOGWELD_TESTS_records records/event_line_test.cpp
    records/file_table_test.cpp records/piece_reader_test.cpp
    records/scanned_file_test.cpp records/scanner_test.cpp)
set(LOGWELD_TEST_HELPERS_records tests/support/records_test_util.h)
set(LOGWELD_TESTS_splice splice/chain_test.cpp splice/search_test.cpp
    splice/seam_plan_test.cpp splice/temp_file_test.cpp
    splice/write_behind_test.cpp splice/writer_test.cpp)
set(LOGWELD_TEST_HELPERS_splice tests/support/reference_writer.h)
set(LOGWELD_TESTS_run driver/failure_sweep_test.cpp)
set(LOGWELD_TEST_HELPERS_run)

add_executable(logweld_tests tests/crash/crash_model.cpp
                             tests/crash/crash_model_test.cpp
                             tests/doubles/fault_layer.cpp
                             tests/support/reference_writer.cpp
                             tests/doubles/simulated_system.cpp
                             tests/support/test_util.cpp)
target_link_libraries(logweld_tests PRIVATE logweld_core ${LOGWELD_GTEST_MAIN})
set(headers)
foreach(layer ${LOGWELD_LAYERS_BELOW})
  list(APPEND headers ${LOGWELD_LAYER_HEADERS_${layer}}
       ${LOGWELD_TEST_HELPERS_${layer}})
  set(tree ${CMAKE_CURRENT_BINARY_DIR}/layer-tests/${layer})
  logweld_include_tree(${tree} ${headers})
  add_library(logweld_tests_${layer} OBJECT ${LOGWELD_TESTS_${layer}})
  target_include_directories(logweld_tests_${layer} PRIVATE ${tree})
  target_link_libraries(logweld_tests_${layer} PRIVATE logweld_${layer}
                        ${LOGWELD_GTEST_MAIN})
  target_link_libraries(logweld_tests PRIVATE logweld_tests_${layer})
  # The C library's locales are the build machine's: a test that compares
  # with them runs only in a build that runs there (not under Wine or qemu,
  # whose big-endian programs cannot read the machine's compiled locales).
  if(NOT CMAKE_CROSSCOMPILING)
    target_compile_definitions(logweld_tests_${layer} PRIVATE
                               LOGWELD_HOST_LOCALES)
  endif()
endforeach()
# Each GoogleTest case is a CTest test of its own, unit.Suite.Case: a
# failure names its test, and ctest -j spreads them. The cases are listed
# when the tests run (under the emulator where cross-built).
include(GoogleTest)
gtest_discover_tests(logweld_tests TEST_PREFIX unit. DISCOVERY_MODE PRE_TEST
                     DISCOVERY_TIMEOUT 120)

# One test per end-to-end case, run by the harness against the program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(CMAKE_CROSSCOMPILING)
  set(LOGWELD_E2E_FLAVOUR windows)
else()
  set(LOGWELD_E2E_FLAVOUR posix)
endif()
file(GLOB LOGWELD_CASES LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/cases/*)
foreach(case_dir ${LOGWELD_CASES})
  if(IS_DIRECTORY ${case_dir})
    get_filename_component(case_name ${case_dir} NAME)
    add_test(NAME e2e.${case_name}
             COMMAND ${Python3_EXECUTABLE}
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/run_cases.py
                     --program $<TARGET_FILE:logweld>
                     --flavour ${LOGWELD_E2E_FLAVOUR}
                     --work ${CMAKE_CURRENT_BINARY_DIR}/e2e
                     "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}"
                     ${case_dir})
    set_tests_properties(e2e.${case_name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()

# Interrupted and simultaneous runs; with the preloaded quirks where they
# are built (below), also with the named temporary file a FAT drive gets.
set(interrupt_quirks "")
if(NOT CMAKE_CROSSCOMPILING AND NOT LOGWELD_SANITIZE)
  set(interrupt_quirks "--quirks=$<TARGET_FILE:system_quirks>")
endif()
add_test(NAME interrupt
         COMMAND ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/runs/interrupt_test.py
                 --program $<TARGET_FILE:logweld>
                 --work ${CMAKE_CURRENT_BINARY_DIR}/e2e
                 "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}" ${interrupt_quirks})

# A terminal is never driven by a recording: control characters in names
# and lines arrive escaped; a redirected stream and the trace stay exact;
# long work shows a progress line there, and only there.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME terminal
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/runs/terminal_test.py
                   --program $<TARGET_FILE:logweld>
                   --work ${CMAKE_CURRENT_BINARY_DIR}/e2e)
  # Its slow-disk part mounts a file system: 77 (skipped) where it cannot.
  set_tests_properties(terminal PROPERTIES SKIP_RETURN_CODE 77)
endif()

# What users read and type: the manual page rendered, with every message
# of the program explained in it; make install, uninstall and help. And
# every source formatted as .clang-format says.
if(NOT CMAKE_CROSSCOMPILING AND NOT LOGWELD_SANITIZE)
  add_test(NAME format
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_format.sh
                   ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME manual_page
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/runs/manual_page_test.py
                   --source ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME make_install
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/runs/make_install_test.py
                   --source ${CMAKE_CURRENT_SOURCE_DIR}
                   --program $<TARGET_FILE:logweld>
                   --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                   --work ${CMAKE_CURRENT_BINARY_DIR}/e2e)
endif()

# The portable paths of the field parser and the piece reader, used where
# SSE2 is not there, checked against the same tables of cases. Their own
# objects come before the library's, which supplies the rest.
add_executable(portable_test records/event_line.cpp records/event_line_test.cpp
                             records/piece_reader.cpp
                             records/piece_reader_test.cpp tests/support/test_util.cpp)
target_compile_options(portable_test PRIVATE -U__SSE2__)
target_link_libraries(portable_test PRIVATE logweld_core ${LOGWELD_GTEST_MAIN})
add_test(NAME unit.portable COMMAND portable_test)

# Tests on file systems mounted for them: the join on FAT and exFAT volumes
# (and the directory sync seen by strace), and on a disk of our own a read
# error and files whose bytes change between the search and the copy; the
# trace only in a state folder of the user's own (another user's shown by
# that disk). Each exits with 77 (skipped) where nothing can be mounted.
# And a large recording in a read-only folder (a read-only bind mount as
# root): the output is said impossible before the search. And the trace
# beside the program file however the program was started (by the loader,
# from a memory file).
if(NOT CMAKE_CROSSCOMPILING)
  # Preloaded into mount.exfat-fuse so that a user who is not root can
  # mount an exFAT image; built plain, as it runs in a plain program.
  add_library(fuse_user_options MODULE tests/doubles/fuse_user_options.cpp)
  set_target_properties(fuse_user_options PROPERTIES
                        COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
  target_link_libraries(fuse_user_options PRIVATE ${CMAKE_DL_LIBS})
  foreach(pair "volumes=volume_test" "failing_disk=failing_disk_test"
               "trace_owner=trace_owner_test"
               "readonly_output=readonly_output_test"
               "own_place=own_place_test")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 script)
    set(extra)
    if(name STREQUAL "volumes")
      set(extra --fuse-user-options $<TARGET_FILE:fuse_user_options>)
    endif()
    add_test(NAME ${name}
             COMMAND ${Python3_EXECUTABLE}
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/runs/${script}.py
                     --program $<TARGET_FILE:logweld>
                     --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                     --work ${CMAKE_CURRENT_BINARY_DIR}/e2e ${extra})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()

# What the program tolerates from the system (an interrupted read, a
# directory that cannot be synced), played by a library preloaded into the
# Linux program; not into a sanitized one, whose runtime must come first.
if(NOT CMAKE_CROSSCOMPILING AND NOT LOGWELD_SANITIZE)
  add_library(system_quirks MODULE tests/doubles/system_quirks.cpp)
  set_target_properties(system_quirks PROPERTIES
                        COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
  target_link_libraries(system_quirks PRIVATE ${CMAKE_DL_LIBS})
  add_test(NAME tolerance
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/runs/tolerance_test.py
                   --program $<TARGET_FILE:logweld>
                   --quirks $<TARGET_FILE:system_quirks>
                   --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                   --work ${CMAKE_CURRENT_BINARY_DIR}/e2e)
  # The real program's calls, recorded by strace on a plain folder and on
  # the file systems the quirks play, replayed through the crash model.
  add_executable(crash_replay tests/crash/crash_replay.cpp tests/crash/crash_model.cpp)
  target_include_directories(crash_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME crash_replay
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/crash/crash_replay_test.py
                   --program $<TARGET_FILE:logweld>
                   --quirks $<TARGET_FILE:system_quirks>
                   --replay $<TARGET_FILE:crash_replay>
                   --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                   --work ${CMAKE_CURRENT_BINARY_DIR}/e2e)
endif()

# The reader of the block write logs that the real kernels' power-cut test
# replays (make crash-test, tests/crash/kernel/), its compare of a state's
# files and its device-mapper calls: static, as they run inside the test
# machine, which has no C library of its own.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
   AND NOT LOGWELD_SANITIZE AND NOT LOGWELD_THREAD_SANITIZE)
  add_executable(replay_log tests/crash/kernel/replay_log.cpp)
  set_target_properties(replay_log PROPERTIES LINK_OPTIONS "-static")
  add_executable(same_files tests/crash/kernel/same_files.cpp)
  set_target_properties(same_files PROPERTIES LINK_OPTIONS "-static")
  add_executable(dm_table tests/crash/kernel/dm_table.cpp)
  set_target_properties(dm_table PROPERTIES LINK_OPTIONS "-static")
endif()

# Windows: files that another program holds for a moment (a record file
# held exclusively, a scanner on the temporary output), played by a helper.
if(WIN32)
  add_executable(hold_file tests/windows/hold_file_win32.cpp)
  add_test(NAME held_files
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/held_files_test.py
                   --program $<TARGET_FILE:logweld>
                   --helper $<TARGET_FILE:hold_file>
                   --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                   --work ${CMAKE_CURRENT_BINARY_DIR}/e2e
                   "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}")
  # The program in a folder its user cannot write: the trace in the user's
  # local application data. A named file relative to another drive's
  # current folder (Z:Record005.log). The result's name flushed to the
  # disk before the exit, read from the program's own calls.
  # The installer: an older version replaced, the verb on record files
  # joining the example as the Linux build does, and nothing left after
  # the removal.
  add_test(NAME msi
           COMMAND ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/msi_test.py
                   --msi ${CMAKE_BINARY_DIR}/logweld-${PROJECT_VERSION}-windows-x64.msi
                   --make-msi ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_msi.sh
                   --program $<TARGET_FILE:logweld>
                   --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                   --reference ${CMAKE_CURRENT_SOURCE_DIR}/tests/cases/folder_names/expected/Playfile.log
                   --work ${CMAKE_CURRENT_BINARY_DIR}/e2e
                   "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}")
  foreach(name readonly_folder drive_relative windows_calls)
    add_test(NAME ${name}
             COMMAND ${Python3_EXECUTABLE}
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/${name}_test.py
                     --program $<TARGET_FILE:logweld>
                     --recording ${CMAKE_CURRENT_SOURCE_DIR}/examples/recording
                     --work ${CMAKE_CURRENT_BINARY_DIR}/e2e
                     "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}")
  endforeach()
endif()

# Every report() call's format checked against its arguments, as printf's
# are: the layers' sources compiled once more with report declared as
# printf is (report/report.h). An object library that is never linked; a
# format that does not fit its arguments fails the build.
set(LOGWELD_REPORTING_SOURCES "")
foreach(layer report records splice run)
  get_target_property(layer_sources logweld_${layer} SOURCES)
  list(APPEND LOGWELD_REPORTING_SOURCES ${layer_sources})
endforeach()
add_library(logweld_report_formats OBJECT ${LOGWELD_REPORTING_SOURCES})
target_include_directories(logweld_report_formats PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}
  $<TARGET_PROPERTY:logweld_records,INCLUDE_DIRECTORIES>)
target_compile_definitions(logweld_report_formats PRIVATE
  LOGWELD_CHECK_FORMATS LOGWELD_VERSION="0" LOGWELD_INSTALL_BINDIR="/")
target_compile_options(logweld_report_formats PRIVATE -Werror=format)
