# Pictures of the screens for the README: the test platform's page rendered
# with a VGA console font (zelk_pictures; scripts/pictures.sh writes them).
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
add_library(picturecore STATIC pictures/font.cpp pictures/png.cpp pictures/screens.cpp
                               pictures/console_run.cpp)
target_link_libraries(picturecore PUBLIC zelkcore helpcore launchcore plat_test PNG::PNG
                                         ZLIB::ZLIB util)
add_executable(zelk_pictures pictures/main.cpp)
target_link_libraries(zelk_pictures PRIVATE picturecore)
# the scanner pictures run the built programs
target_compile_definitions(zelk_pictures PRIVATE PROGDIR_PATH="${PROGDIR}")
add_dependencies(zelk_pictures progdir)
target_link_libraries(unit_tests PRIVATE picturecore)
# the test renders every picture, the scanner ones with the built programs
add_dependencies(unit_tests scanrec progdir)
target_compile_definitions(unit_tests PRIVATE PICTURES_SCANREC="$<TARGET_FILE:scanrec>"
                                              PICTURES_PROGDIR="${PROGDIR}")
