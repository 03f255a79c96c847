# Checks that the shared library exports exactly the library's C functions and
# nothing else (no C++ symbols, no internal functions).
# Usage: cmake -DNM=<nm> -DLIBRARY=<libzq_quelda.so> -P check_exports.cmake
cmake_policy(SET CMP0057 NEW)

# The exported functions: the one list to update when one is added.
set(expected_functions
  zq_quelda_init
  zq_quelda_delete
  zq_quelda_version
  zq_sample_rate
  zq_status_to_string
  zq_free
  zq_quelda_segments_delete
  zq_get_error_stack
  zq_free_error_stack
  zq_log_enable
  zq_log_disable
  zq_quelda_process
  zq_quelda_process_file
)
# Functions of the public header still being built: allowed, not yet required.
set(pending_functions
)
# Section bounds the linker defines, not the library: libvorbis exports them,
# and GNU ld then exports them from every shared library linked against it.
set(linker_symbols
  __bss_start
  _edata
  _end
)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Lines read "<address> <type> <name>".
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(problems "")
foreach(name IN LISTS expected_functions)
  if(NOT name IN_LIST exported)
    string(APPEND problems "  missing: ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected_functions AND NOT name IN_LIST pending_functions AND NOT name IN_LIST linker_symbols)
    string(APPEND problems "  unexpected: ${name}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${LIBRARY} exports the wrong symbols:\n${problems}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported functions, as expected")
