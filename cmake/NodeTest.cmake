# kd_add_node_test(NAME <name> FILES <test files...> [RESOURCE_LOCK <locks...>] [TIMEOUT <s>]
#                  [ENV <VAR=value...>] [PRIVATE_NETWORK])
# Registers a `node --test` suite with ctest. The suite finds the built binaries through
# KELTO_BIN_DIR and the repository through KELTO_ROOT; ENV adds variables of its own. Suites that bind the launcher's fixed
# port 8000 take RESOURCE_LOCK port8000; suites that drive Chromium take browser. A test file's
# process exits once its tests are done, even while a process it started still runs: the
# harness kills those on exit, so a failed set-up cannot keep a port for the suites after it.
# A test still running at three quarters of TIMEOUT fails by name (the rest of its file's
# tests and hooks still run), so a hang says where it was before ctest kills the suite.
# PRIVATE_NETWORK runs the suite in a network namespace of its own (tests/harness/
# private_network.sh: its own loopback and a link-local veth), for WebRTC calls between pages;
# its ports are its own, so it needs no port lock.
function(kd_add_node_test)
  cmake_parse_arguments(ARG "PRIVATE_NETWORK" "NAME;TIMEOUT" "FILES;RESOURCE_LOCK;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  math(EXPR test_timeout_ms "${ARG_TIMEOUT} * 750")
  set(command node --test --test-force-exit --test-concurrency=1 --test-timeout=${test_timeout_ms} ${ARG_FILES})
  if(ARG_PRIVATE_NETWORK)
    list(PREPEND command unshare -n bash ${PROJECT_SOURCE_DIR}/tests/harness/private_network.sh)
  endif()
  add_test(NAME ${ARG_NAME}
           COMMAND ${command}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "KELTO_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};KELTO_ROOT=${PROJECT_SOURCE_DIR};${ARG_ENV}")
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# Every ctest suite is named `<area>.<suite>[.<variant>]`: lower case, words inside a part joined
# by `-` (`room.social`, `launcher.windows-wine`, `backend.contract.postgres`), so that `-R area`
# picks an area's suites. Checks the suites registered under <dir> and its subdirectories.
function(kd_check_test_names dir)
  set(word "[a-z0-9]+(-[a-z0-9]+)*")
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "^${word}\\.${word}(\\.${word})?$")
      message(FATAL_ERROR "ctest suite '${test}' (in ${dir}): name it <area>.<suite>[.<variant>], "
                          "lower case, words joined by '-'")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kd_check_test_names(${subdir})
  endforeach()
endfunction()
