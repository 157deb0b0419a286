# Configures SOURCE into WORK (with GENERATOR and the compilers CC and CXX) with
# "-O2 -Ofast" in the variable VAR, or in the environment variable ENV_NAME that
# CMake takes VAR from, for the build type TYPE; the configure must fail and
# name VAR in its refusal.
file(REMOVE_RECURSE "${WORK}")
set(_args -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${TYPE}
          -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
if(ENV_NAME)
  set(ENV{${ENV_NAME}} "-O2 -Ofast")
else()
  list(APPEND _args "-D${VAR}=-O2 -Ofast")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${_args} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
file(REMOVE_RECURSE "${WORK}")
# The message is wrapped to the terminal's width.
string(REGEX REPLACE "[ \t\r\n]+" " " _flat "${_out}")
if(_rc EQUAL 0)
  message(FATAL_ERROR "-Ofast in ${VAR} was accepted:\n${_out}")
endif()
string(FIND "${_flat}" "-Ofast in ${VAR} turns on flush-to-zero" _at)
if(_at LESS 0)
  message(FATAL_ERROR "the configure failed without naming -Ofast in ${VAR}:\n${_out}")
endif()
