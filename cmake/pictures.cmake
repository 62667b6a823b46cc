# Pictures of the screens for the README: the test platform's page rendered
# with a VGA console font (zelk_pictures; scripts/pictures.sh writes them).
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
add_library(picturecore STATIC pictures/font.cpp pictures/png.cpp pictures/screens.cpp)
target_link_libraries(picturecore PUBLIC zelkcore helpcore launchcore plat_test PNG::PNG
                                         ZLIB::ZLIB)
add_executable(zelk_pictures pictures/main.cpp)
target_link_libraries(zelk_pictures PRIVATE picturecore)
target_link_libraries(unit_tests PRIVATE picturecore)
