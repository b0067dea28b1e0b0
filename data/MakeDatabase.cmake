# cmake -DSQLITE3=... -DSCHEMA=... -DDATABASE=... -P MakeDatabase.cmake
# Makes DATABASE from SCHEMA unless it exists. The file is built aside and moved into place,
# so a failed run leaves no half-made library behind.
if(EXISTS "${DATABASE}")
    return()
endif()
get_filename_component(folder "${DATABASE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(partial "${DATABASE}.partial")
file(REMOVE "${partial}")
execute_process(COMMAND "${SQLITE3}" -bail "${partial}"
    INPUT_FILE "${SCHEMA}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    file(REMOVE "${partial}")
    message(FATAL_ERROR "Making ${DATABASE} failed: ${err}")
endif()
file(RENAME "${partial}" "${DATABASE}")
message(STATUS "Made ${DATABASE}")
