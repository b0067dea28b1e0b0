# The library database beside the program: bin/data/data.db, made from data/schema.sql when
# there is none. An existing file is the operator's library and is never replaced.
find_program(SLATEHUB_SQLITE3 sqlite3 REQUIRED)

set(SLATEHUB_DELIVERED_PASSWORD "slatehub" CACHE STRING
    "Login password of a newly made data/data.db (stored only as its MD5 digest)")
string(MD5 SLATEHUB_DELIVERED_PASSWORD_MD5 "${SLATEHUB_DELIVERED_PASSWORD}")

set(SLATEHUB_SCHEMA_SQL ${CMAKE_BINARY_DIR}/data/schema.sql)
configure_file(${PROJECT_SOURCE_DIR}/data/schema.sql ${SLATEHUB_SCHEMA_SQL} @ONLY)

set(SLATEHUB_DATABASE ${SLATEHUB_BIN_DIR}/data/data.db)
add_custom_target(slatehub_data ALL
    COMMAND ${CMAKE_COMMAND} -DSQLITE3=${SLATEHUB_SQLITE3} -DSCHEMA=${SLATEHUB_SCHEMA_SQL}
            -DDATABASE=${SLATEHUB_DATABASE} -P ${PROJECT_SOURCE_DIR}/data/MakeDatabase.cmake
    COMMENT "Checking data/data.db"
    VERBATIM)
