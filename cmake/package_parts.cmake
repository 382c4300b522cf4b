# Read by cpack for each generator: which install components its package
# holds. Both take the compressed manual page and lnav's format; the .deb
# also Debian's changelog and copyright file.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL Unspecified compressed_manual lnav)
else()
  set(CPACK_COMPONENTS_ALL Unspecified compressed_manual lnav debian)
endif()
