# Writes OUTPUT, a C++ source defining option_version_text: "vireon VERSION", followed by
# "(DESCRIBE)" where SOURCE_DIR is a git checkout and git can describe it. Run at every build by
# the vireon_version target; the file is rewritten only when its text changes, so an unchanged
# checkout rebuilds nothing. A tarball without .git gets the plain version.
set(text "vireon ${VERSION}")
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty
                    OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND NOT describe STREQUAL "")
      set(text "${text} (${describe})")
    endif()
  endif()
endif()
set(content "// Generated at build time by cmake/version.cmake.\n#include \"app/option_parse.h\"\n\nconst char option_version_text[] = \"${text}\";\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
