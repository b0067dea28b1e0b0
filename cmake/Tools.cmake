# The program runs its tools from tools/ beside itself. adb is copied (it is relocatable),
# so that the refresh command can stop exactly the adb server started from our own folder;
# aapt and 7z are links to the system's programs.
find_program(SLATEHUB_ADB adb REQUIRED)
find_program(SLATEHUB_AAPT aapt REQUIRED)
find_program(SLATEHUB_7Z 7z REQUIRED)
file(REAL_PATH ${SLATEHUB_ADB} SLATEHUB_ADB_REAL)

set(SLATEHUB_TOOLS_DIR ${SLATEHUB_BIN_DIR}/tools)
add_custom_command(
    OUTPUT ${SLATEHUB_TOOLS_DIR}/adb ${SLATEHUB_TOOLS_DIR}/aapt ${SLATEHUB_TOOLS_DIR}/7z
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SLATEHUB_TOOLS_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${SLATEHUB_ADB_REAL} ${SLATEHUB_TOOLS_DIR}/adb
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${SLATEHUB_AAPT} ${SLATEHUB_TOOLS_DIR}/aapt
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${SLATEHUB_7Z} ${SLATEHUB_TOOLS_DIR}/7z
    DEPENDS ${SLATEHUB_ADB_REAL}
    COMMENT "Placing adb, aapt and 7z in tools/")
add_custom_target(slatehub_tools ALL
    DEPENDS ${SLATEHUB_TOOLS_DIR}/adb ${SLATEHUB_TOOLS_DIR}/aapt ${SLATEHUB_TOOLS_DIR}/7z)

# The English language file lives beside the program.
add_custom_command(
    OUTPUT ${SLATEHUB_BIN_DIR}/Language_EN.ini
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/lang/Language_EN.ini
            ${SLATEHUB_BIN_DIR}/Language_EN.ini
    DEPENDS ${PROJECT_SOURCE_DIR}/lang/Language_EN.ini)
add_custom_target(slatehub_lang ALL DEPENDS ${SLATEHUB_BIN_DIR}/Language_EN.ini)
