# One interface target carries warnings and Qt defines for every target of ours.
add_library(slatehub_options INTERFACE)
target_compile_options(slatehub_options INTERFACE -Wall -Wextra -Werror)
target_compile_definitions(slatehub_options INTERFACE
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x060000)
target_include_directories(slatehub_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
