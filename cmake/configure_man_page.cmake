# cmake -DINPUT=PAGE -DOUTPUT=FILE -DVERSION=X.Y.Z -P configure_man_page.cmake
# Writes a manual page with @PROJECT_VERSION@ replaced by the version.
set(PROJECT_VERSION ${VERSION})
configure_file(${INPUT} ${OUTPUT} @ONLY)
