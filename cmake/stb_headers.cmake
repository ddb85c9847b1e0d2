# The BMP decoder's stb_image.h, which the distributions ship in a folder of
# its own (/usr/include/stb/ on Debian and Ubuntu). Sets STB_INCLUDE_DIR to
# the folder that holds it; a missing header stops the configuration here
# rather than deep in the build.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb)
if(NOT STB_INCLUDE_DIR)
  message(FATAL_ERROR "stb_image.h not found: install the package libstb-dev "
                      "(scripts/install-deps does), or pass -DSTB_INCLUDE_DIR=<folder holding stb_image.h>")
endif()
