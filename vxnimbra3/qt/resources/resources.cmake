# Compiled-in resources of the editor (images under :/resources, the
# translations under :/translations), attached to vxnimbra3core.
#
# Both are added with qt_add_resources/qt_add_translations on the library
# itself: Qt then links the resource objects into every program that links
# vxnimbra3core. A .qrc compiled by AUTORCC into a static library would be an
# unreferenced object that the linker drops.

# The images are drawn by tools/iconsgen and committed; NAME@2x.png twins are
# picked up by QIcon and QPixmap on high-density screens.
file(GLOB VX_EDITOR_IMAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/images/*.png)
qt_add_resources(vxnimbra3core "vxnimbra3_images"
  PREFIX "/resources"
  BASE ${CMAKE_CURRENT_LIST_DIR}/images
  FILES ${VX_EDITOR_IMAGES})

# The Japanese translation, hand-written and compiled by lrelease into
# :/translations/vxnimbra3_ja.qm. SOURCES names every file with translatable
# texts (the editor, its start-up and the error report of commonQt), so that
# the vxnimbra3core_lupdate target, when run by hand, keeps their entries.
qt_add_translations(vxnimbra3core
  TS_FILES ${CMAKE_CURRENT_LIST_DIR}/vxnimbra3_ja.ts
  RESOURCE_PREFIX "/translations"
  SOURCES ${VX_EDITOR_SOURCES}
          ${CMAKE_CURRENT_LIST_DIR}/../main.cpp
          ${PROJECT_SOURCE_DIR}/commonQt/VxTrace.cpp
  LRELEASE_OPTIONS -silent)
