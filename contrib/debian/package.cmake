# Run by cpack on the staged package before it is packed: what dh_strip
# and dh_lintian do for a Debian source package.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(binary "${root}/bin/trellmox")
if(NOT EXISTS "${binary}")
  message(FATAL_ERROR "no ${binary} in the staged package")
endif()
# The compilers' identification strings serve nothing at run time.
execute_process(COMMAND "${CPACK_TRELLMOX_OBJCOPY}" --remove-section=.comment
    "${binary}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CPACK_TRELLMOX_OBJCOPY} cannot strip .comment")
endif()
set(overrides "${root}/share/lintian/overrides/trellmox")
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_TRELLMOX_LINTIAN_OVERRIDES}" "${overrides}")
file(CHMOD "${overrides}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
    WORLD_READ)
