# Compiled-in resources of the editor: the images under :/resources on the
# widgets layer (the lowest that shows them: the canvas draws its cursors from
# them), the translations under :/translations on the app layer, which loads
# them.
#
# Both are added with qt_add_resources/qt_add_translations on the libraries
# themselves: Qt then links the resource objects into every program that
# links them. A .qrc compiled by AUTORCC into a static library would be an
# unreferenced object that the linker drops.

# The images are drawn by tools/iconsgen and committed; NAME@2x.png twins are
# picked up by QIcon and QPixmap on high-density screens.
file(GLOB VX_EDITOR_IMAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/images/*.png)
qt_add_resources(vxeditor_widgets "vxnimbra3_images"
  PREFIX "/resources"
  BASE ${CMAKE_CURRENT_LIST_DIR}/images
  FILES ${VX_EDITOR_IMAGES})

# The Japanese translation, hand-written and compiled by lrelease into
# :/translations/vxnimbra3_ja.qm. SOURCES names every file with translatable
# texts (the editor, its start-up and the error report of commonQt), so that
# the vxeditor_app_lupdate target, when run by hand, keeps their entries.
file(GLOB_RECURSE VX_EDITOR_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../io/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../model/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../widgets/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../window/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../app/*.cpp)
list(FILTER VX_EDITOR_SOURCES EXCLUDE REGEX "/tests/")
qt_add_translations(vxeditor_app
  TS_FILES ${CMAKE_CURRENT_LIST_DIR}/vxnimbra3_ja.ts
  RESOURCE_PREFIX "/translations"
  SOURCES ${VX_EDITOR_SOURCES}
          ${PROJECT_SOURCE_DIR}/commonQt/VxTrace.cpp
  LRELEASE_OPTIONS -silent)
