# The project's version, handed to the library and to the command so that
# `ssinv --version` and the packages tell the same number.
target_compile_definitions(ssinv_objs PRIVATE SSINV_LIB_VERSION="${PROJECT_VERSION}")
if(TARGET ssinv_cli)
  target_compile_definitions(ssinv_cli PRIVATE SSINV_TOOL_VERSION="${PROJECT_VERSION}")
endif()
if(TARGET ssinv_fuzzlib)
  target_compile_definitions(ssinv_fuzzlib PRIVATE SSINV_LIB_VERSION="${PROJECT_VERSION}")
endif()
